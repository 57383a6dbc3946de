#pragma once
// The record of one enumerated USB device: identity, place on the bus, strings and its
// configuration descriptors, as far as the client needs them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::usb {

enum class Direction : std::uint8_t { Out, In };
enum class TransferType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct EndpointDescriptor {
  std::uint8_t address = 0;     // bEndpointAddress: bit 7 set for IN
  std::uint8_t attributes = 0;  // bmAttributes: bits 0-1 the transfer type
  std::uint16_t max_packet_size = 0;

  Direction direction() const { return (address & 0x80) ? Direction::In : Direction::Out; }
  TransferType transfer_type() const { return static_cast<TransferType>(attributes & 0x03); }
  friend bool operator==(const EndpointDescriptor&, const EndpointDescriptor&) = default;
};

// One interface descriptor: one alternate setting of an interface.
struct InterfaceDescriptor {
  std::uint8_t number = 0;             // bInterfaceNumber
  std::uint8_t alternate_setting = 0;  // bAlternateSetting
  std::uint8_t class_code = 0;
  std::uint8_t subclass = 0;
  std::uint8_t protocol = 0;
  std::vector<EndpointDescriptor> endpoints;  // in descriptor order
  friend bool operator==(const InterfaceDescriptor&, const InterfaceDescriptor&) = default;
};

struct ConfigurationDescriptor {
  std::uint8_t value = 1;  // bConfigurationValue
  // Every interface descriptor of the configuration, alternate settings included, in order.
  std::vector<InterfaceDescriptor> interfaces;
  friend bool operator==(const ConfigurationDescriptor&, const ConfigurationDescriptor&) = default;
};

enum class Speed : std::uint8_t { Unknown, Low, Full, High, Super };

struct DeviceInfo {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t bcd_device = 0;  // the device release number, binary-coded decimal
  std::string bus_id;            // the bus number in decimal on Linux
  std::vector<std::uint8_t> port_chain;  // hub ports from the root hub down
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer_string;
  std::optional<std::string> product_string;
  // Names the attached device until it leaves: (bus number << 8) | address on Linux, the
  // configuration manager's device node (DEVINST) on Windows.
  std::uint32_t instance_id = 0;
  std::uint8_t bus_number = 0;
  std::uint8_t address = 0;
  Speed speed = Speed::Unknown;
  std::uint8_t active_configuration = 1;  // bConfigurationValue of the active configuration
  std::vector<ConfigurationDescriptor> configurations;
  // How the backend finds the device again to open it.
  std::string backend_path;

  // The active configuration's descriptor, when the record has it.
  const ConfigurationDescriptor* active_config() const;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// (bus number << 8) | address.
constexpr std::uint32_t linux_instance_id(std::uint8_t bus_number, std::uint8_t address) {
  return (static_cast<std::uint32_t>(bus_number) << 8) | address;
}

// A detailed, multi-line description of the record (for trace logs).
std::string describe(const DeviceInfo& info);

}  // namespace platform::usb
