#include "platform/log/duration_text.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::log::format_duration_short;

TEST(DurationText, ShortFormsAsTheMessagesShowThem) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {3s, "3s"},          {1500ms, "1.5s"},   {5s, "5s"},       {250ms, "250ms"},  {1250us, "1.25ms"},
      {20us, "20µs"},      {1500ns, "1.5µs"},  {7ns, "7ns"},     {0ns, "0ns"},      {60s, "60s"},
      {3001ms, "3.001s"},  {100ms, "100ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration_short(c.d), c.text) << c.d.count();
}
