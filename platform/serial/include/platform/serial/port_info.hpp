#pragma once
// What the system tells about a serial port: its name and, for a USB port, its USB details.
#include <cstdint>
#include <optional>
#include <string>

namespace platform::serial {

enum class PortType { Native, Usb, Bluetooth, Unknown };

struct UsbDetails {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  bool operator==(const UsbDetails&) const = default;
};

struct PortInfo {
  std::string name;  // "/dev/ttyACM0", "COM7"
  PortType type = PortType::Unknown;
  std::optional<UsbDetails> usb;  // present for USB ports whose details could be read
  bool operator==(const PortInfo&) const = default;

  static PortInfo usb_port(std::string name, std::uint16_t vid, std::uint16_t pid,
                           std::optional<std::string> serial = std::nullopt);
};

}  // namespace platform::serial
