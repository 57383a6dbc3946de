#pragma once
// Windows' end of the session as a quit through the close guard. Windows first asks each
// top-level window whether the session may end (WM_QUERYENDSESSION); the main window answers
// with its close guard, and a refusal also gives Windows the reason it lists. Then Windows says
// whether the session ends (WM_ENDSESSION), and if so the app quits. The other windows agree
// and do nothing, so the decision is made once. Read here without Windows; the native event
// filter that sees the messages is the Windows side's (src/win32/system_quit_win32.cpp).
#include <cstdint>
#include <functional>
#include <optional>

namespace marrowby_vi_gui {

inline constexpr std::uint32_t kWmQueryEndSession = 0x0011;
inline constexpr std::uint32_t kWmEndSession = 0x0016;

struct SessionEndHooks {
  std::function<bool()> may_end;             // the close guard's answer
  std::function<void()> end;                 // quit
  std::function<void(bool)> show_block_reason;  // true: tell Windows why the session waits
};

// The answer to `message` when it is one of the two (the message then goes no further), else
// nothing. `main_window` is whether it was sent to the main window (or there is none yet).
std::optional<std::intptr_t> answer_session_message(std::uint32_t message, std::uintptr_t wparam, bool main_window,
                                                    const SessionEndHooks& hooks);

}  // namespace marrowby_vi_gui
