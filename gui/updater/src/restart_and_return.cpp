/*
 * Restarts a device and waits until it can be opened again, by polling the USB listing. After the
 * request the device's key must first vanish from the listing and then show up again, and only
 * then is the device opened and identified. Both phases share one deadline, and a failed listing
 * ends the wait at once.
 */
#include "marrowby_vi_gui/updater/restart_and_return.hpp"

#include "marrowby_vi_gui/device/open_device.hpp"
#include "marrowby_vi_gui/updater/firmware_match.hpp"

#include <marrowby_vi_client/protocol/system/requests.hpp>
#include <marrowby_vi_client/transport/usb/open.hpp>
#include <platform/error.hpp>
#include <platform/runtime/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace marrowby_vi_gui::all_devices {

namespace rt = platform::runtime;
namespace system = marrowby_vi_client::protocol::system;
namespace usb = marrowby_vi_client::transport::usb;

// Keeps a failed listing apart from an absent device: restart_and_wait takes absence as the sign
// that the restart has begun, so an error read as NotFound would end its first phase too early.
asio::awaitable<FindResult> find_device(platform::usb::UsbContext ctx, DeviceKey key) {
  auto listing = co_await usb::list_usb_devices(ctx);
  if (!listing) co_return FindResult{FindResult::Kind::ListingFailed, listing.error().message()};
  bool found = std::any_of(listing->begin(), listing->end(),
                           [&](const UsbDevice& d) { return usb::matches_device_key(d, key); });
  co_return FindResult{found ? FindResult::Kind::Found : FindResult::Kind::NotFound, {}};
}

asio::awaitable<tl::expected<OpenedDevice, std::string>> open_and_identify(platform::usb::UsbContext ctx, DeviceKey key,
                                                                           RestartConfig config) {
  // The list offers no bootloader update, so the boot images are not asked for.
  device::OpenDeviceEnv env{&ctx, std::nullopt, {}};
  env.config.reply_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(config.reply_timeout);
  env.config.usb_link = config.usb_link;
  auto op = device::open_device(env, std::move(key), true);
  auto outcome = co_await rt::until_deadline(std::move(op), rt::deadline_after(config.identify_limit));
  // The outer layer is the time limit and the inner one the open itself, so they are tested in
  // this order.
  if (!outcome) co_return tl::unexpected(std::string("The device did not answer"));
  if (!*outcome) {
    const auto* open = std::get_if<device::OpenDeviceError::Open>(&outcome->error().value);
    if (open && open->error.is_no_interface()) co_return tl::unexpected(std::string("The device was unplugged"));
    co_return tl::unexpected(outcome->error().message());
  }
  auto* opened = (*outcome)->get_if<device::OpenOutcome::Opened>();
  // Any outcome other than Opened, or an Opened without an identity, is told as an unplug. Past
  // this line the identity can be dereferenced.
  if (!opened || !opened->identity) co_return tl::unexpected(std::string("The device was unplugged"));
  auto& identity = *opened->identity;
  co_return OpenedDevice{std::move(identity.client), std::move(identity.usb), std::move(identity.firmware),
                         std::move(identity.recovery_firmware)};
}

asio::awaitable<tl::expected<OpenedDevice, std::string>> restart_and_wait(Transport client,
                                                                          platform::usb::UsbContext ctx, DeviceKey key,
                                                                          RestartConfig config) {
  // The request's own result is not looked at: the phases below tell whether it restarted.
  auto restart = system::restart_device(std::move(client), false, {config.restart_reply_wait});
  (void)co_await std::move(restart);
  // Counted from the end of the request, so the reply wait takes nothing from the window. Without
  // a deadline the largest time point stands in, and the loops below then go on until the device
  // or an error ends them.
  auto deadline = rt::deadline_after(config.restart_window).value_or(rt::Clock::time_point::max());

  // Phase one: the device leaves.
  for (;;) {
    auto found = co_await find_device(ctx, key);
    if (found.kind == FindResult::Kind::ListingFailed) co_return tl::unexpected(found.error);
    if (found.kind == FindResult::Kind::NotFound) break;
    if (rt::Clock::now() >= deadline) co_return tl::unexpected(std::string("The device did not restart"));
    co_await rt::sleep_for(config.poll_interval);
  }
  // Phase two: it comes back.
  for (;;) {
    // Sleeps before looking, because the look that ended phase one has just shown the device
    // missing.
    co_await rt::sleep_for(config.poll_interval);
    auto found = co_await find_device(ctx, key);
    if (found.kind == FindResult::Kind::ListingFailed) co_return tl::unexpected(found.error);
    std::optional<std::string> attempt_error;
    if (found.kind == FindResult::Kind::Found) {
      co_await rt::sleep_for(config.settle_delay);
      auto opened = co_await open_and_identify(ctx, key, config);
      if (opened) co_return std::move(*opened);
      // A failed open is not final: the loop tries again until the deadline, and this error is
      // kept only as the cause for this round.
      attempt_error = std::move(opened.error());
    }
    // Tested after a whole attempt, so an open that began before the deadline may still succeed
    // after it. If the last look did not find the device, the cause is empty.
    if (rt::Clock::now() >= deadline) {
      co_return tl::unexpected(
          platform::error::with_cause("The device did not come back after restarting", attempt_error.value_or("")));
    }
  }
}

std::optional<std::string> returned_version_error(const std::string& running, const std::string& installed) {
  return updater::update_not_taken(running, installed);
}

}  // namespace marrowby_vi_gui::all_devices
