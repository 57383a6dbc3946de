/*
 * Works out a device's identity and its display text from what the USB stack reports. A serial
 * number that parses as a UUID identifies the device on any port; without one the bus and port
 * path is used, so the key changes with the port. Making, matching and printing keys all go
 * through the same two helpers and so agree with each other.
 */
#include "marrowby_vi_client/transport/usb/usb_device.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::transport::usb {

// Bus id "1" with port chain 2, 4 gives "1-2.4".
std::string port_location_text(const UsbDevice& dev) {
  std::string out = dev.bus_id + "-";
  for (std::size_t i = 0; i < dev.port_chain.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(dev.port_chain[i]);
  }
  return out;
}

std::optional<marrowby_vi_client::Uuid> serial_uuid(const UsbDevice& dev) {
  if (!dev.serial_number) return std::nullopt;
  return parse_uuid(*dev.serial_number);
}

DeviceKey usb_device_key(const UsbDevice& dev) {
  if (auto u = serial_uuid(dev)) return DeviceKey::uuid(*u);
  return DeviceKey::location(port_location_text(dev));
}

bool matches_device_key(const UsbDevice& dev, const DeviceKey& key) {
  if (const auto* u = std::get_if<DeviceKey::Uuid>(&key.value)) {
    auto mine = serial_uuid(dev);
    return mine && mine->bytes == u->bytes;
  }
  // A location key is compared by port alone, even if the device also has a UUID serial number.
  if (const auto* l = std::get_if<DeviceKey::Location>(&key.value)) return port_location_text(dev) == l->text;
  return false;
}

std::string usb_device_text(const UsbDevice& dev) {
  if (auto u = serial_uuid(dev)) return fmt::format("{} on port {}", u->hyphenated(), port_location_text(dev));
  return "port " + port_location_text(dev);
}

std::string DeviceKey::log_form() const {
  if (const auto* u = std::get_if<Uuid>(&value)) return fmt::format("Uuid({})", marrowby_vi_client::Uuid{u->bytes}.hyphenated());
  return fmt::format("Location({:?})", std::get<Location>(value).text);
}

}  // namespace marrowby_vi_client::transport::usb
