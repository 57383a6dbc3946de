// Windows' session-end messages answered through the close guard, read without Windows.
#include "marrowby_vi_gui/session_end.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marrowby_vi_gui {
namespace {

struct Case {
  std::string what;
  std::uint32_t message;
  std::uintptr_t wparam;
  bool main_window;
  bool guard_allows;
  // Empty means the message is not answered here and is left to the normal handling, which differs
  // from an answer of 0.
  std::optional<std::intptr_t> answer;
  std::vector<std::string> calls;  // what the app was asked to do, in order
};

class SessionEnd : public ::testing::TestWithParam<Case> {};

TEST_P(SessionEnd, GoesThroughTheCloseGuardOnce) {
  const auto& c = GetParam();
  std::vector<std::string> calls;
  // The hooks only record their calls, and the guard also returns the case's verdict. They capture
  // by reference, so the list and the case must outlive them.
  SessionEndHooks hooks{[&] {
                          calls.push_back("guard");
                          return c.guard_allows;
                        },
                        [&] { calls.push_back("quit"); },
                        [&](bool blocked) { calls.push_back(blocked ? "block" : "unblock"); }};
  EXPECT_EQ(answer_session_message(c.message, c.wparam, c.main_window, hooks), c.answer) << c.what;
  // Comparing the whole list checks order and count together: a second guard call or a quit before
  // the unblock fails.
  EXPECT_EQ(calls, c.calls) << c.what;
}

// For a query, 1 agrees to the session's end and 0 refuses it. For the end message, wparam says
// whether the session really ends, so 0 there clears the block without quitting. Test names carry
// just the index, such as Case0, so failures print the case's text.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionEnd,
    ::testing::Values(
        Case{"the guard lets the session end", kWmQueryEndSession, 0, true, true, 1, {"guard", "unblock"}},
        Case{"an update keeps the session going, with its reason", kWmQueryEndSession, 0, true, false, 0,
             {"guard", "block"}},
        Case{"another window agrees without asking", kWmQueryEndSession, 0, false, false, 1, {}},
        Case{"the session ends: the app quits", kWmEndSession, 1, true, true, 0, {"unblock", "quit"}},
        Case{"another program kept the session going", kWmEndSession, 0, true, true, 0, {"unblock"}},
        Case{"another window's end does nothing", kWmEndSession, 1, false, true, 0, {}},
        Case{"any other message goes on to Qt", 0x0010 /* WM_CLOSE */, 0, true, true, std::nullopt, {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace marrowby_vi_gui
