#pragma once
// What opening and identifying a vehicle interface yields: the opened client and everything the
// device page, the firmware check and the Updater need to know about the device.
#include <marrowby_vi_client/protocol/store/requests.hpp>
#include <marrowby_vi_client/reflash/mac_address.hpp>
#include <marrowby_vi_client/transport/transport.hpp>
#include <marrowby_vi_client/transport/usb/usb_device.hpp>
#include <marrowby_vi_releases/factory.hpp>
#include <marrowby_vi_releases/plan.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace marrowby_vi_gui::device {

using marrowby_vi_client::protocol::store::StoreUsage;
using marrowby_vi_client::reflash::MacAddress;
using marrowby_vi_client::transport::Transport;
using marrowby_vi_client::transport::usb::DeviceKey;
using marrowby_vi_client::transport::usb::UsbDevice;
using marrowby_vi_releases::factory::RecoveryFirmwareState;
using marrowby_vi_releases::update::DeviceFirmware;

// The device's storage, as its GetStoreUsage answer tells it.
struct StorageState {
  struct Usage {
    StoreUsage usage;
  };
  // The device says its storage failed to mount.
  struct NoStore {};
  // The device doesn't serve the request, or the request failed below the device's status.
  struct Unavailable {};
  // Any other refusal, with its text.
  struct Failed {
    std::string text;
  };
  std::variant<Usage, NoStore, Unavailable, Failed> value = Unavailable{};

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
};

struct DeviceIdentity {
  UsbDevice usb;  // its serial number is the device ID
  DeviceFirmware firmware;
  RecoveryFirmwareState recovery_firmware;
  Transport client;  // its request-layout table filled, its reply time-out set
  StorageState storage;
  // Present only when the device boots through a bootloader other than the one the app carries.
  std::optional<MacAddress> mac_address;
};

// The success of open_device.
struct OpenOutcome {
  // One device was opened and identified.
  struct Opened {
    std::unique_ptr<DeviceIdentity> identity;
  };
  // Nothing was named or matched, falling back is allowed, and two or more interfaces are
  // plugged in: the caller lets the user choose.
  struct Several {
    std::vector<UsbDevice> devices;
  };
  // No vehicle interface to open.
  struct NotFound {};
  std::variant<Opened, Several, NotFound> value;

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  T* get_if() { return std::get_if<T>(&value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
};

}  // namespace marrowby_vi_gui::device
