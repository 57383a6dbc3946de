#pragma once
// How the wait for a freshly installed firmware to finish installing ended.
#include <cstdint>
#include <string>
#include <variant>

namespace marrowby_vi_gui::updater {

struct ConfirmOutcome {
  // The device kept reporting that it was still installing until the deadline.
  struct TimedOut {};
  // The state byte of the last reply (0 when the device doesn't serve the request).
  struct State {
    std::uint8_t state = 0;
  };
  // The firmware-state request failed; the error's text.
  struct RequestFailed {
    std::string error;
  };
  std::variant<TimedOut, State, RequestFailed> value;
};

}  // namespace marrowby_vi_gui::updater
