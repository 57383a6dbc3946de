#pragma once
// A listed vehicle interface, the key that finds it again after a restart or a replug, and
// the texts that name it.
#include "marrowby_vi_client/uuid.hpp"

#include <platform/usb/descriptors.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace marrowby_vi_client::transport::usb {

inline constexpr std::uint16_t VEHICLE_INTERFACE_VENDOR_ID = 0x303A;
inline constexpr std::uint16_t VEHICLE_INTERFACE_PRODUCT_ID = 0x834E;
inline constexpr std::uint8_t APPLICATION_INTERFACE_CLASS = 0xFF;
inline constexpr std::uint8_t APPLICATION_INTERFACE_SUBCLASS = 0x00;
inline constexpr std::uint8_t APPLICATION_INTERFACE_PROTOCOL = 0x00;

// The USB layer's record of the device (vendor_id, product_id, bcd_device, bus_id,
// port_chain, serial_number, manufacturer_string, product_string, instance_id, descriptors),
// owned and copied with it.
struct UsbDevice : platform::usb::DeviceInfo {
  UsbDevice() = default;
  explicit UsbDevice(platform::usb::DeviceInfo info) : platform::usb::DeviceInfo(std::move(info)) {}
  const platform::usb::DeviceInfo& info() const { return *this; }
  friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

// "bus-p1.p2": the bus id, "-", the port chain in decimal joined by ".".
std::string port_location_text(const UsbDevice& dev);

// What the app keeps to find one device again.
struct DeviceKey {
  struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const Uuid&, const Uuid&) = default;
  };
  struct Location {
    std::string text;
    friend bool operator==(const Location&, const Location&) = default;
  };
  std::variant<Uuid, Location> value;

  static DeviceKey uuid(const marrowby_vi_client::Uuid& u) { return DeviceKey{Uuid{u.bytes}}; }
  static DeviceKey location(std::string text) { return DeviceKey{Location{std::move(text)}}; }
  // Uuid(xxxxxxxx-...) or Location("1-2.3").
  std::string log_form() const;
  friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
};

// The serial number as a UUID, when it is one.
std::optional<marrowby_vi_client::Uuid> serial_uuid(const UsbDevice& dev);

// Uuid when the serial number parses as a UUID, otherwise Location with the port location.
DeviceKey usb_device_key(const UsbDevice& dev);
bool matches_device_key(const UsbDevice& dev, const DeviceKey& key);

// "{uuid} on port {location}", or "port {location}" without a UUID serial number.
std::string usb_device_text(const UsbDevice& dev);

}  // namespace marrowby_vi_client::transport::usb
