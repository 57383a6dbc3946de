#include "marrowby_vi_gui/updater/restart_and_return.hpp"

#include <marrowby_vi_client/protocol/layouts.hpp>
#include <marrowby_vi_client/protocol/system/requests.hpp>
#include <marrowby_vi_client/transport/usb/open.hpp>
#include <marrowby_vi_releases/version.hpp>
#include <platform/runtime/time.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace marrowby_vi_gui::all_devices {

namespace rt = platform::runtime;
namespace system = marrowby_vi_client::protocol::system;
namespace usb = marrowby_vi_client::transport::usb;
using marrowby_vi_releases::factory::RecoveryFirmwareState;

std::uint8_t board_revision(std::uint16_t bcd_device) {
  auto high = static_cast<std::uint8_t>(bcd_device >> 8);
  auto value = static_cast<std::uint8_t>((high >> 4) * 10 + (high & 0x0F));
  return value < 1 ? 1 : value;
}

asio::awaitable<FindResult> find_device(platform::usb::UsbContext ctx, DeviceKey key) {
  auto listing = co_await usb::list_usb_devices(ctx);
  if (!listing) co_return FindResult{FindResult::Kind::ListingFailed, listing.error().message()};
  bool found = std::any_of(listing->begin(), listing->end(),
                           [&](const UsbDevice& d) { return usb::matches_device_key(d, key); });
  co_return FindResult{found ? FindResult::Kind::Found : FindResult::Kind::NotFound, {}};
}

namespace {

struct NotFound {};
using Identification = tl::expected<OpenedDevice, std::variant<NotFound, std::string>>;

RecoveryFirmwareState recovery_state(const std::optional<system::FirmwareState>& state) {
  if (!state) return RecoveryFirmwareState::unknown();
  if (state->state == 2) return RecoveryFirmwareState::running();
  const auto& v = state->recovery_version;
  if (v.major == 0 && v.minor == 0 && v.patch == 0) return RecoveryFirmwareState::missing();
  return RecoveryFirmwareState::installed(v.text());
}

// The identification the list needs: the device of `key` opened, its versions, request layouts
// and firmware state read, its board revision taken from its USB record.
asio::awaitable<Identification> identify(platform::usb::UsbContext ctx, DeviceKey key, RestartConfig config) {
  auto listing = co_await usb::list_usb_devices(ctx);
  if (!listing) co_return tl::unexpected(listing.error().message());
  auto it = std::find_if(listing->begin(), listing->end(),
                         [&](const UsbDevice& d) { return usb::matches_device_key(d, key); });
  if (it == listing->end()) co_return tl::unexpected(NotFound{});
  UsbDevice dev = *it;
  auto opened = co_await usb::open_usb_transport(ctx, dev, config.usb_link);
  if (!opened) {
    if (opened.error().is_no_interface()) co_return tl::unexpected(NotFound{});
    co_return tl::unexpected(opened.error().message());
  }
  Transport client = std::move(*opened);
  client.timeout = config.reply_timeout;
  auto versions = co_await system::get_versions(client);
  if (!versions) {
    co_await marrowby_vi_client::transport::shutdown_transport(client);
    co_return tl::unexpected(fmt::format("Failed to read the device's versions: {}", versions.error().message()));
  }
  auto layouts = co_await marrowby_vi_client::protocol::read_request_layouts(client);
  if (!layouts) {
    co_await marrowby_vi_client::transport::shutdown_transport(client);
    co_return tl::unexpected(fmt::format("Failed to read the device's request layouts: {}", layouts.error().message()));
  }
  auto state = co_await system::read_firmware_state(client);
  std::optional<system::FirmwareState> known;
  if (state) known = *state;
  OpenedDevice out{std::move(client), dev, {}, recovery_state(known)};
  out.firmware.version = versions->text();
  out.firmware.protocol_version = versions->protocol_version;
  out.firmware.hardware_revision = board_revision(dev.bcd_device);
  out.firmware.running_recovery = known && known->state == 2;
  co_return out;
}

}  // namespace

asio::awaitable<tl::expected<OpenedDevice, std::string>> open_and_identify(platform::usb::UsbContext ctx, DeviceKey key,
                                                                           RestartConfig config) {
  auto op = identify(std::move(ctx), std::move(key), config);
  auto outcome = co_await rt::until_deadline(std::move(op), rt::deadline_after(config.identify_limit));
  if (!outcome) co_return tl::unexpected(std::string("The device did not answer"));
  if (*outcome) co_return std::move(**outcome);
  if (std::holds_alternative<NotFound>(outcome->error())) co_return tl::unexpected(std::string("The device was unplugged"));
  co_return tl::unexpected(std::get<std::string>(outcome->error()));
}

asio::awaitable<tl::expected<OpenedDevice, std::string>> restart_and_wait(Transport client,
                                                                          platform::usb::UsbContext ctx, DeviceKey key,
                                                                          RestartConfig config) {
  // The request's own result is not looked at: the phases below tell whether it restarted.
  auto restart = system::restart_device(std::move(client), false, {config.restart_reply_wait});
  (void)co_await std::move(restart);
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
    co_await rt::sleep_for(config.poll_interval);
    auto found = co_await find_device(ctx, key);
    if (found.kind == FindResult::Kind::ListingFailed) co_return tl::unexpected(found.error);
    std::optional<std::string> attempt_error;
    if (found.kind == FindResult::Kind::Found) {
      co_await rt::sleep_for(config.settle_delay);
      auto opened = co_await open_and_identify(ctx, key, config);
      if (opened) co_return std::move(*opened);
      attempt_error = std::move(opened.error());
    }
    if (rt::Clock::now() >= deadline) {
      if (attempt_error)
        co_return tl::unexpected(fmt::format("The device did not come back after restarting: {}", *attempt_error));
      co_return tl::unexpected(std::string("The device did not come back after restarting"));
    }
  }
}

std::optional<std::string> returned_version_error(const std::string& running, const std::string& installed) {
  bool same = running == installed;
  if (!same) {
    auto v = marrowby_vi_releases::parse_semantic_version(installed);
    if (v && (!v->pre_release.empty() || !v->build_metadata.empty()))
      same = running == fmt::format("{}.{}.{}", v->major, v->minor, v->patch);
  }
  if (same) return std::nullopt;
  return fmt::format("The device still runs {} after installing {}, so that update did not take.", running, installed);
}

}  // namespace marrowby_vi_gui::all_devices
