#pragma once
// Finding a device of the all-devices list again and opening it under a time limit; after an
// install, restarting it and waiting for it to leave the bus and come back (the wait until it
// has finished installing is updater::await_finish). Each runs inside one runtime task per device; several devices
// restarting at once never confuse one another, as each recognises only its own key.
#include "marrowby_vi_gui/device/device_label.hpp"
#include "marrowby_vi_gui/updater/confirmation.hpp"

#include <marrowby_vi_client/transport/transport.hpp>
#include <marrowby_vi_client/transport/usb/usb_device.hpp>
#include <marrowby_vi_client/transport/usb/usb_link.hpp>
#include <marrowby_vi_releases/factory.hpp>
#include <marrowby_vi_releases/plan.hpp>
#include <platform/usb/context.hpp>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace marrowby_vi_gui::all_devices {

using marrowby_vi_client::transport::Transport;
using marrowby_vi_client::transport::usb::DeviceKey;
using marrowby_vi_client::transport::usb::UsbDevice;
using device::board_revision;

struct RestartConfig {
  std::chrono::nanoseconds identify_limit = std::chrono::seconds(5);
  std::chrono::nanoseconds restart_window = std::chrono::seconds(30);  // both phases, from the restart request
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(250);
  std::chrono::nanoseconds settle_delay = std::chrono::milliseconds(500);  // listed again, then opened
  std::chrono::nanoseconds reply_timeout = std::chrono::seconds(30);  // of the opened transport
  std::chrono::milliseconds restart_reply_wait = std::chrono::seconds(3);
  marrowby_vi_client::transport::usb::UsbLinkConfig usb_link;
  updater::InstallWaitConfig finish;  // until the device has finished installing
};

// An opened, identified device.
struct OpenedDevice {
  Transport client;
  UsbDevice usb;
  marrowby_vi_releases::update::DeviceFirmware firmware;
  marrowby_vi_releases::factory::RecoveryFirmwareState recovery_firmware;
};

struct FindResult {
  enum class Kind { ListingFailed, Found, NotFound };
  Kind kind = Kind::NotFound;
  std::string error;  // ListingFailed
};

// Lists the vehicle interfaces and looks for `key` among them; opens nothing.
asio::awaitable<FindResult> find_device(platform::usb::UsbContext usb, DeviceKey key);

// Opens the device of `key` (never another, through open_device) and reads its identity within
// the identify limit:
// "The device was unplugged" when it is not listed or has no application interface, "The
// device did not answer" when the limit passes first, else identification's own error.
asio::awaitable<tl::expected<OpenedDevice, std::string>> open_and_identify(platform::usb::UsbContext usb, DeviceKey key,
                                                                           RestartConfig config);

// Restarts the device into its firmware (the client is shut down and dropped), waits for it to
// leave the bus, then to come back, and opens it again: a new client and identity.
asio::awaitable<tl::expected<OpenedDevice, std::string>> restart_and_wait(Transport client,
                                                                          platform::usb::UsbContext usb, DeviceKey key,
                                                                          RestartConfig config);

// The failure text when the device came back running `running` after `installed` was
// written; none when it runs the installed release (updater::update_not_taken, the rule the
// device page applies too).
std::optional<std::string> returned_version_error(const std::string& running, const std::string& installed);

}  // namespace marrowby_vi_gui::all_devices
