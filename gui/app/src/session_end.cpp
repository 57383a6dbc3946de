/*
 * Decides the reply to the two session-end messages: a query asks may_end once and shows or clears
 * the block reason, windows other than the main one simply agree, and other messages yield
 * nullopt.
 */
#include "marrowby_vi_gui/session_end.hpp"

namespace marrowby_vi_gui {

std::optional<std::intptr_t> answer_session_message(std::uint32_t message, std::uintptr_t wparam, bool main_window,
                                                    const SessionEndHooks& hooks) {
  if (message == kWmQueryEndSession) {
    if (!main_window) return 1;
    const bool may = hooks.may_end();
    hooks.show_block_reason(!may);
    return may ? 1 : 0;
  }
  if (message == kWmEndSession) {
    if (!main_window) return 0;
    hooks.show_block_reason(false);
    if (wparam != 0) hooks.end();  // 0: another program kept the session going
    return 0;
  }
  return std::nullopt;
}

}  // namespace marrowby_vi_gui
