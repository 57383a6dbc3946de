#pragma once
// Waiting until a device has finished installing the firmware it just restarted into (until
// then a restart takes it back to the firmware it had).
//
// poll_until_installed is the one loop: it asks for the firmware state again and again, paced
// by the wait the device asks for, all under one deadline taken when the loop first runs.
// Its three users only differ in what they make of it:
//   await_confirmation    the Updater's confirmation task: reports the seconds left;
//   wait_until_installed  before the recovery firmware is written: no report, a time-out is
//                         an error;
//   await_finish          the all-devices run: its texts for a time-out and a failed request.
#include "marrowby_vi_gui/updater/confirm_outcome.hpp"

#include "marrowby_vi_client/protocol/system/system_request_error.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "platform/runtime/channel.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace marrowby_vi_gui::updater {

using marrowby_vi_client::protocol::system::SystemRequestError;
using marrowby_vi_client::transport::Transport;

struct InstallWaitConfig {
  // The whole wait, requests and sleeps, from the moment the loop first runs.
  std::chrono::milliseconds deadline{45'000};
  // The device's requested wait is clamped to this range between two requests.
  std::chrono::milliseconds shortest_poll{250};
  std::chrono::milliseconds longest_poll{1'000};
  // How the loop sleeps between two requests (raced against the deadline); empty: a timer.
  // Tests put a recorder here.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// The loop. `on_reply` gets the milliseconds of every reply that carries a state, the last
// one included; a device that doesn't support the request ends it at once with state 0 and
// no report.
asio::awaitable<ConfirmOutcome> poll_until_installed(Transport& transport, InstallWaitConfig config,
                                                     std::function<void(std::uint32_t wait_ms)> on_reply);

// ceil(ms / 1000): 1 to 1000 ms is 1 s, 0 ms is 0 s.
std::uint32_t seconds_left(std::uint32_t wait_ms);

// The confirmation task's loop: each reply's seconds go to `seconds`, which is dropped at the
// end (closing the channel, so its reader moves on to the result).
asio::awaitable<ConfirmOutcome> await_confirmation(Transport& transport, platform::runtime::Sender<std::uint32_t> seconds,
                                                   InstallWaitConfig config = {});

// Why the device could not be waited for.
struct WaitError {
  // The deadline passed: "the device's firmware didn't finish installing".
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  std::variant<TimedOut, ConfirmOutcome::RequestFailed> value;

  std::string message() const;
  std::string log_form() const;
};

// Waits, without a report, until the device no longer says it is installing.
asio::awaitable<tl::expected<void, WaitError>> wait_until_installed(Transport& transport, InstallWaitConfig config = {});

// The failure texts of a confirmation that did not confirm: "{version} did not finish
// installing in time. ..." and "Could not finish installing {version}: {error}. ...". None for
// a State outcome, which confirms.
std::optional<std::string> confirm_failure_message(std::string_view version, const ConfirmOutcome& outcome);

// The all-devices form: done once installed, else the text of confirm_failure_message.
asio::awaitable<tl::expected<void, std::string>> await_finish(Transport& transport, std::string version,
                                                              InstallWaitConfig config = {});

}  // namespace marrowby_vi_gui::updater
