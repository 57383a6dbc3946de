#pragma once
// Opening and identifying a vehicle interface: list the interfaces on USB, pick one (the one
// the caller names, or the only one), open its transport, then ask the device, one request
// after the other, for its versions, request layouts, last update, boot images, storage usage
// and firmware state.
//
//   auto op = open_device(env, updater.locator, /*same_device_only=*/false);
//   auto outcome = co_await std::move(op);   // OpenOutcome or OpenDeviceError
#include "marrowby_vi_gui/device/device_identity.hpp"

#include <marrowby_vi_client/protocol/system/system_request_error.hpp>
#include <marrowby_vi_client/transport/usb/usb_error.hpp>
#include <marrowby_vi_client/transport/usb/usb_link.hpp>

#include <platform/usb/context.hpp>
#include <platform/usb/error.hpp>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace marrowby_vi_gui::device {

struct OpenDeviceConfig {
  // Reply time-out of the opened client; each interim frame from the device restarts it.
  std::chrono::milliseconds reply_timeout{30'000};
  marrowby_vi_client::transport::usb::UsbLinkConfig usb_link;
};

// What the operation reaches. `usb` must outlive it.
struct OpenDeviceEnv {
  const platform::usb::UsbContext* usb = nullptr;
  // SHA-256 of the bootloader the app carries; none in a build without one, where the boot
  // images are not asked for and no bootloader update is ever offered.
  std::optional<std::array<std::uint8_t, 32>> carried_bootloader_digest;
  OpenDeviceConfig config;

  // The carried bootloader of this build (carried_bootloader()), if any.
  static std::optional<std::array<std::uint8_t, 32>> built_in_bootloader_digest();
};

// Why no device was opened and identified. The message is what the user sees.
struct OpenDeviceError {
  struct Listing {
    platform::usb::Error error;
  };
  struct Open {
    marrowby_vi_client::transport::usb::UsbError error;
  };
  struct Versions {
    marrowby_vi_client::protocol::system::SystemRequestError cause;
  };
  struct Layouts {
    marrowby_vi_client::protocol::system::SystemRequestError cause;
  };
  // Opening and identifying took longer than the caller allows (open_device_within).
  struct TimedOut {
    std::chrono::milliseconds limit;
  };
  std::variant<Listing, Open, Versions, Layouts, TimedOut> value;

  // Listing, Open: the USB layer's text, except that a refusal for lack of access says so and
  // how to grant it; "Failed to read the device's versions: {}"; "Failed to read the device's
  // request layouts: {}"; "The device did not identify itself within {} seconds. Unplug it,
  // plug it back in and try again".
  std::string message() const;
  // Listing(...), Open(...), Versions(...), Layouts(...) with the cause's log form.
  std::string log_form() const;
};

// `selector` names the device to open; `same_device_only` forbids falling back to another one.
// The transport is released before an error is returned.
asio::awaitable<tl::expected<OpenOutcome, OpenDeviceError>> open_device(OpenDeviceEnv env,
                                                                         std::optional<DeviceKey> selector,
                                                                         bool same_device_only);

// open_device, ended with TimedOut when it has not finished within `limit`: a device that sends
// interim frames and never its reply keeps each request alive, so only an overall limit ends
// it. The transport opened meanwhile is dropped with the operation.
asio::awaitable<tl::expected<OpenOutcome, OpenDeviceError>> open_device_within(OpenDeviceEnv env,
                                                                                std::optional<DeviceKey> selector,
                                                                                bool same_device_only,
                                                                                std::chrono::milliseconds limit);

}  // namespace marrowby_vi_gui::device
