/*
 * Finds one interface on USB, opens it and questions it over a single transport, then packs the
 * answers and that transport into one identity. A failure in listing, opening, versions or layouts
 * ends the operation, while failures in boot images, storage and firmware state only shape the
 * identity. Once the transport is open, the error returns go through `release` first, since the
 * shutdown has to be awaited and a destructor can't do that. The time-limited variant runs the
 * same operation against a deadline.
 */
#include "marrowby_vi_gui/device/open_device.hpp"

#include "marrowby_vi_gui/device/device_label.hpp"

#include <marrowby_vi_client/protocol/layouts.hpp>
#include <marrowby_vi_client/protocol/store/requests.hpp>
#include <marrowby_vi_client/protocol/system/requests.hpp>
#include <marrowby_vi_client/reflash/bootloader_image.hpp>
#include <marrowby_vi_client/transport/usb/open.hpp>

#include <platform/error.hpp>
#include <platform/log/log.hpp>
#include <platform/runtime/time.hpp>

#include <fmt/format.h>

namespace marrowby_vi_gui::device {

namespace client = marrowby_vi_client;
namespace system = marrowby_vi_client::protocol::system;
namespace store = marrowby_vi_client::protocol::store;
namespace usb = marrowby_vi_client::transport::usb;
using marrowby_vi_releases::factory::RecoveryFirmwareState;

namespace {

constexpr const char* kTarget = "marrowby_vi_gui::device";
constexpr const char* kSystemTarget = "marrowby_vi_client::protocol::system";

using Result = tl::expected<OpenOutcome, OpenDeviceError>;

// The USB layer's text, or for a refusal of access the words that tell the user what to do.
std::string usb_text(const platform::usb::Error& e) {
  if (e.kind == platform::usb::Error::Kind::Access) {
    return fmt::format(
        "This user may not open the vehicle interface ({}). On Linux, install the udev rule that comes "
        "with the app, then unplug the interface and plug it in again",
        e.message());
  }
  return e.message();
}

StorageState storage_of(const tl::expected<store::StoreUsage, store::StoreError>& usage) {
  if (usage) return StorageState{StorageState::Usage{*usage}};
  const auto* refused = usage.error().as_device();
  // An error without a status from the device says nothing about the storage itself, so it gives
  // the same state as a device that doesn't support the request. Refusals not singled out below
  // become Failed and keep their text.
  if (!refused) return StorageState{StorageState::Unavailable{}};
  if (refused->status == store::StoreStatus::NotMounted) return StorageState{StorageState::NoStore{}};
  if (refused->status == store::StoreStatus::Unsupported) return StorageState{StorageState::Unavailable{}};
  return StorageState{StorageState::Failed{store::fmt_store_error(usage.error())}};
}

RecoveryFirmwareState recovery_of(const tl::expected<std::optional<system::FirmwareState>, system::SystemRequestError>& state) {
  // A failed read and an empty answer both give unknown, which is kept apart from missing; only
  // the failure is logged.
  if (!state) {
    MVI_WARN(kTarget, "Could not read the device's firmware state", {"error", state.error().message()});
    return RecoveryFirmwareState::unknown();
  }
  if (!*state) return RecoveryFirmwareState::unknown();
  const auto& s = **state;
  // Tested before the version, so a device in this state counts as running even if the version it
  // reports is the default one, which otherwise means missing.
  if (s.state == 2) return RecoveryFirmwareState::running();
  if (s.recovery_version == system::FirmwareVersion{}) return RecoveryFirmwareState::missing();
  return RecoveryFirmwareState::installed(s.recovery_version.text());
}

// Picks the record to open, or the outcome that ends the operation at once.
std::variant<usb::UsbDevice, OpenOutcome> choose(std::vector<usb::UsbDevice> listed,
                                                 const std::optional<DeviceKey>& selector, bool same_device_only) {
  // With A and B listed, a selector for B opens B, and one that matches neither gives Several, or
  // NotFound under `same_device_only`. With only A listed, a selector that doesn't match still
  // opens A unless `same_device_only` is set.
  if (selector) {
    for (auto& dev : listed) {
      if (usb::matches_device_key(dev, *selector)) return std::move(dev);
    }
  }
  // `same_device_only` without a selector also ends here, as there is no device to match.
  if (same_device_only || listed.empty()) return OpenOutcome{OpenOutcome::NotFound{}};
  if (listed.size() >= 2) return OpenOutcome{OpenOutcome::Several{std::move(listed)}};
  return std::move(listed.front());
}

bool lists_last_update(const Transport& transport) {
  // The layouts must have been read before this; with none the answer is false. Being listed is
  // not enough: the entry must equal this build's layout, or the reply could be misread.
  const auto table = transport.layouts();
  if (!table) return false;
  const auto it = table->find(client::protocol::codes::GetLastUpdate);
  return it != table->end() && it->second == client::protocol::layout::GET_LAST_UPDATE;
}

asio::awaitable<void> release(Transport& transport) {
  // The shutdown is awaited while the transport is still whole; the drop then moves it away, so
  // the caller must not use it afterwards.
  co_await client::transport::shutdown_transport(transport);
  client::transport::drop_transport(std::move(transport));
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> OpenDeviceEnv::built_in_bootloader_digest() {
  if (const auto* image = client::reflash::carried_bootloader()) return image->sha256;
  return std::nullopt;
}

std::string OpenDeviceError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Listing>) {
          return usb_text(v.error);
        } else if constexpr (std::is_same_v<V, Open>) {
          // A USB error met while opening goes through the same text as one met while listing, so
          // a refusal of access gives the same advice in both steps.
          if (const auto* u = std::get_if<usb::UsbError::Usb>(&v.error.value)) return usb_text(u->error);
          return v.error.message();
        } else if constexpr (std::is_same_v<V, Versions>) {
          return platform::error::with_cause("Failed to read the device's versions", v.cause);
        } else if constexpr (std::is_same_v<V, Layouts>) {
          return platform::error::with_cause("Failed to read the device's request layouts", v.cause);
        } else {
          static_assert(std::is_same_v<V, TimedOut>);
          // The limit is rounded up to whole seconds: 1500 ms reads as 2, 30000 ms as 30, and 1 ms
          // as 1 instead of 0.
          return fmt::format("The device did not identify itself within {} seconds. Unplug it, plug it back in and "
                             "try again",
                             (v.limit.count() + 999) / 1000);
        }
      },
      value);
}

std::string OpenDeviceError::log_form() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Listing>) {
          return fmt::format("Listing({})", v.error.log_form());
        } else if constexpr (std::is_same_v<V, Open>) {
          return fmt::format("Open({})", v.error.log_form());
        } else if constexpr (std::is_same_v<V, Versions>) {
          return fmt::format("Versions({})", v.cause.log_form());
        } else if constexpr (std::is_same_v<V, Layouts>) {
          return fmt::format("Layouts({})", v.cause.log_form());
        } else {
          return fmt::format("TimedOut({}ms)", v.limit.count());
        }
      },
      value);
}

asio::awaitable<Result> open_device(OpenDeviceEnv env, std::optional<DeviceKey> selector, bool same_device_only) {
  // 1. List and choose.
  auto listing = usb::list_usb_devices(*env.usb);
  auto listed = co_await std::move(listing);
  if (!listed) co_return tl::unexpected(OpenDeviceError{OpenDeviceError::Listing{std::move(listed.error())}});
  auto chosen = choose(std::move(*listed), selector, same_device_only);
  if (auto* outcome = std::get_if<OpenOutcome>(&chosen)) co_return std::move(*outcome);
  auto record = std::get<usb::UsbDevice>(std::move(chosen));

  // 2. Open.
  auto opening = usb::open_usb_transport(*env.usb, record, env.config.usb_link);
  auto opened = co_await std::move(opening);
  if (!opened) {
    // The interface can be unplugged between listing and opening; that is reported as not found,
    // like an empty list.
    if (opened.error().is_no_interface()) co_return OpenOutcome{OpenOutcome::NotFound{}};
    co_return tl::unexpected(OpenDeviceError{OpenDeviceError::Open{std::move(opened.error())}});
  }
  Transport transport = std::move(*opened);
  // Set before the first request below, so it applies to all of them.
  transport.timeout = env.config.reply_timeout;

  // 3. Versions.
  auto versions = co_await system::get_versions(transport);
  if (!versions) {
    co_await release(transport);
    co_return tl::unexpected(OpenDeviceError{OpenDeviceError::Versions{std::move(versions.error())}});
  }

  // 4. Request layouts, then 5. whether the last update rolled back, only where the device lays
  // that request out as this build does.
  auto layouts = co_await client::protocol::read_request_layouts(transport);
  if (!layouts) {
    co_await release(transport);
    co_return tl::unexpected(OpenDeviceError{OpenDeviceError::Layouts{std::move(layouts.error())}});
  }
  if (lists_last_update(transport)) {
    auto last = co_await system::get_last_update(transport);
    if (!last) {
      // A refusal from the device is only logged, as the identity can do without this answer. An
      // error of another kind ends the operation under the Layouts case.
      if (last.error().as_device()) {
        MVI_WARN(kSystemTarget, "Couldn't read whether the device's last update rolled back",
                 {"error", last.error().message()});
      } else {
        co_await release(transport);
        co_return tl::unexpected(OpenDeviceError{OpenDeviceError::Layouts{std::move(last.error())}});
      }
    }
  }

  // 6. Boot images: a board that boots through another bootloader than the carried one is
  // offered the bootloader update, found again by its MAC address.
  std::optional<MacAddress> mac_address;
  // The MAC address is set in one case only: the digests differ and the system info could be read.
  // Equal digests, a build without a bootloader or a failed read leave it none, and identification
  // goes on.
  if (env.carried_bootloader_digest) {
    auto images = co_await system::get_boot_images(transport);
    if (!images) {
      MVI_INFO(kTarget, "Could not read the device's bootloader", {"error", images.error().message()});
    } else if (images->bootloader_digest() != *env.carried_bootloader_digest) {
      auto info = co_await system::get_system_info(transport);
      if (info) mac_address = MacAddress{info->mac_address()};
    }
  }

  // 7. Storage and 8. the recovery firmware.
  auto usage = co_await store::get_store_usage(transport);
  StorageState storage = storage_of(usage);
  auto state = co_await system::read_firmware_state(transport);
  RecoveryFirmwareState recovery = recovery_of(state);

  // 9. The identity.
  DeviceFirmware firmware{versions->text(), board_revision(record.bcd_device), versions->protocol_version,
                          recovery.kind == RecoveryFirmwareState::Kind::Running};
  // `firmware` is built before this because it reads `record` and `recovery`, which are moved from
  // here. The identity takes over the open transport, so success does not release it.
  auto identity = std::unique_ptr<DeviceIdentity>(new DeviceIdentity{
      std::move(record), std::move(firmware), std::move(recovery), std::move(transport), std::move(storage), mac_address});
  co_return OpenOutcome{OpenOutcome::Opened{std::move(identity)}};
}

asio::awaitable<Result> open_device_within(OpenDeviceEnv env, std::optional<DeviceKey> selector, bool same_device_only,
                                           std::chrono::milliseconds limit) {
  // No work has begun yet: an asio awaitable starts when it is awaited, so the limit covers
  // listing and opening too.
  auto op = open_device(std::move(env), std::move(selector), same_device_only);
  auto ended = co_await platform::runtime::until_deadline(std::move(op), platform::runtime::deadline_after(limit));
  // An empty result means the deadline came first; the operation's own errors arrive inside
  // `ended` and are passed on unchanged.
  if (!ended) co_return tl::unexpected(OpenDeviceError{OpenDeviceError::TimedOut{limit}});
  co_return std::move(*ended);
}

}  // namespace marrowby_vi_gui::device
