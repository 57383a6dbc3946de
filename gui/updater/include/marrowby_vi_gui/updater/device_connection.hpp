#pragma once
// The Updater's connection state: whether a device is open, and what it is.
#include <marrowby_vi_gui/device/device_identity.hpp>

#include <optional>
#include <string>
#include <variant>

namespace marrowby_vi_gui::updater {

using device::DeviceIdentity;
using device::MacAddress;
using device::RecoveryFirmwareState;
using device::StorageState;
using device::UsbDevice;
using marrowby_vi_releases::update::DeviceFirmware;

struct DeviceConnection {
  // No device is open; the message says why, when there is something to say.
  struct NotConnected {
    std::optional<std::string> message;
  };
  // The open-and-identify task runs.
  struct Connecting {};
  // A device is open and identified: its identity without the client, which the Updater keeps
  // in its own slot.
  struct Connected {
    UsbDevice usb;
    DeviceFirmware firmware;
    RecoveryFirmwareState recovery_firmware;
    StorageState storage;
    std::optional<MacAddress> mac_address;

    // The device boots through another bootloader than the carried one: the page offers the
    // bootloader update, given this address.
    bool bootloader_update_available() const { return mac_address.has_value(); }
    // The identity's facts; its client is left in `identity`.
    static Connected from(const DeviceIdentity& identity);
  };
  // The device was told to restart and is expected back.
  struct WaitingForRestart {};

  using Value = std::variant<NotConnected, Connecting, Connected, WaitingForRestart>;
  Value value;

  DeviceConnection() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  DeviceConnection(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  const Connected* connected() const { return std::get_if<Connected>(&value); }
};

}  // namespace marrowby_vi_gui::updater
