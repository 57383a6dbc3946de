#include "marrowby_vi_gui/updater/confirmation.hpp"

#include "marrowby_vi_client/protocol/system/requests.hpp"
#include "platform/error.hpp"
#include "platform/runtime/time.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marrowby_vi_gui::updater {

namespace rt = platform::runtime;
namespace system = marrowby_vi_client::protocol::system;

namespace {

asio::awaitable<void> timer_sleep(std::chrono::milliseconds d) {
  auto op = rt::sleep_for(d);
  co_await std::move(op);
}

}  // namespace

std::uint32_t seconds_left(std::uint32_t wait_ms) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(wait_ms) + 999) / 1000);
}

asio::awaitable<ConfirmOutcome> poll_until_installed(Transport& transport, InstallWaitConfig config,
                                                     std::function<void(std::uint32_t wait_ms)> on_reply) {
  const rt::Deadline deadline = rt::deadline_after(config.deadline);
  auto sleep = config.sleep ? config.sleep : std::function<asio::awaitable<void>(std::chrono::milliseconds)>(timer_sleep);
  for (;;) {
    auto request = system::read_firmware_state(transport);
    auto raced = rt::until_deadline(std::move(request), deadline);
    auto reply = co_await std::move(raced);
    if (!reply) co_return ConfirmOutcome{ConfirmOutcome::TimedOut{}};
    if (!*reply) co_return ConfirmOutcome{ConfirmOutcome::RequestFailed{reply->error().message()}};
    const auto& state = **reply;
    if (!state) co_return ConfirmOutcome{ConfirmOutcome::State{0}};
    if (on_reply) on_reply(state->wait_ms);
    if (state->state != 1) co_return ConfirmOutcome{ConfirmOutcome::State{state->state}};
    const auto wait = std::clamp(std::chrono::milliseconds(state->wait_ms), config.shortest_poll, config.longest_poll);
    auto nap = rt::until_deadline(sleep(wait), deadline);
    if (!co_await std::move(nap)) co_return ConfirmOutcome{ConfirmOutcome::TimedOut{}};
  }
}

asio::awaitable<ConfirmOutcome> await_confirmation(Transport& transport, rt::Sender<std::uint32_t> seconds,
                                                   InstallWaitConfig config) {
  auto loop = poll_until_installed(transport, std::move(config),
                                   [&seconds](std::uint32_t ms) { seconds.send_now(seconds_left(ms)); });
  ConfirmOutcome outcome = co_await std::move(loop);
  seconds.reset();
  co_return outcome;
}

std::string WaitError::message() const {
  if (const auto* e = std::get_if<ConfirmOutcome::RequestFailed>(&value)) return e->error;
  return "the device's firmware didn't finish installing";
}

std::string WaitError::log_form() const {
  if (const auto* e = std::get_if<ConfirmOutcome::RequestFailed>(&value)) return fmt::format("Request({:?})", e->error);
  return "TimedOut";
}

asio::awaitable<tl::expected<void, WaitError>> wait_until_installed(Transport& transport, InstallWaitConfig config) {
  auto loop = poll_until_installed(transport, std::move(config), {});
  ConfirmOutcome outcome = co_await std::move(loop);
  if (std::holds_alternative<ConfirmOutcome::TimedOut>(outcome.value)) {
    co_return tl::unexpected(WaitError{WaitError::TimedOut{}});
  }
  if (auto* failed = std::get_if<ConfirmOutcome::RequestFailed>(&outcome.value)) {
    co_return tl::unexpected(WaitError{std::move(*failed)});
  }
  co_return tl::expected<void, WaitError>{};
}

std::optional<std::string> confirm_failure_message(std::string_view version, const ConfirmOutcome& outcome) {
  if (std::holds_alternative<ConfirmOutcome::TimedOut>(outcome.value)) {
    return fmt::format("{} did not finish installing in time. If it restarts now, it goes back to the firmware it had.", version);
  }
  if (const auto* failed = std::get_if<ConfirmOutcome::RequestFailed>(&outcome.value)) {
    return platform::error::with_cause(fmt::format("Could not finish installing {}", version), failed->error) +
           ". If it restarts now, it goes back to the firmware it had.";
  }
  return std::nullopt;
}

asio::awaitable<tl::expected<void, std::string>> await_finish(Transport& transport, std::string version,
                                                              InstallWaitConfig config) {
  auto loop = poll_until_installed(transport, std::move(config), {});
  ConfirmOutcome outcome = co_await std::move(loop);
  if (auto text = confirm_failure_message(version, outcome)) co_return tl::unexpected(std::move(*text));
  co_return tl::expected<void, std::string>{};
}

}  // namespace marrowby_vi_gui::updater
