/*
 * Checks both forms of with_cause, plain text and error object, against one table.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace {

// Has the two members the Error concept asks for, so passing it selects the template form.
struct Cause {
  std::string text;
  std::string message() const { return text; }
  std::string log_form() const { return "Cause"; }
};

TEST(WithCause, AddsTheCauseAfterAColonOnlyWhenItHasWords) {
  struct Case {
    const char* sentence;
    const char* cause;
    const char* message;
  };
  const Case cases[] = {
      {"Couldn't list the serial ports", "Permission denied", "Couldn't list the serial ports: Permission denied"},
      {"Couldn't list the serial ports", "", "Couldn't list the serial ports"},
      {"Update failed", "  \n", "Update failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::error::with_cause(c.sentence, c.cause), c.message) << '"' << c.cause << '"';
    // The cause must come from message(); log_form() would put "Cause" in the text.
    EXPECT_EQ(platform::error::with_cause(c.sentence, Cause{c.cause}), c.message) << '"' << c.cause << '"';
  }
}

}  // namespace
