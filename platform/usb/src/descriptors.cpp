/*
 * Finds the active configuration of a device record and renders the whole record as text of
 * several lines, nested as configurations, interfaces and endpoints in their stored order.
 */
#include "platform/usb/descriptors.hpp"

#include <fmt/format.h>

namespace platform::usb {

// Matches the configuration's value, not its position in the list. Gives null when no entry has
// that value, so callers must check. The pointer refers into this record and is valid only while
// the list is unchanged.
const ConfigurationDescriptor* DeviceInfo::active_config() const {
  for (const auto& c : configurations) {
    if (c.value == active_configuration) return &c;
  }
  return nullptr;
}

namespace {
// The {:?} format quotes and escapes the text, so a line break inside a device's string cannot
// upset the layout, and an empty string ("") stays distinct from an absent one (none).
std::string optional_text(const std::optional<std::string>& s) {
  return s ? fmt::format("{:?}", *s) : std::string("none");
}
const char* speed_name(Speed s) {
  switch (s) {
    case Speed::Low: return "low";
    case Speed::Full: return "full";
    case Speed::High: return "high";
    case Speed::Super: return "super";
    // Leaves the switch to share the final return with values outside the enumerators.
    case Speed::Unknown: break;
  }
  return "unknown";
}
const char* type_name(TransferType t) {
  switch (t) {
    case TransferType::Control: return "control";
    case TransferType::Isochronous: return "isochronous";
    case TransferType::Bulk: return "bulk";
    case TransferType::Interrupt: return "interrupt";
  }
  return "?";
}
}  // namespace

std::string describe(const DeviceInfo& d) {
  // Joins the ports with dots: {1, 4, 2} becomes 1.4.2, and an empty chain prints as [].
  // std::to_string widens the small integer, so it comes out as digits and not as a character.
  std::string ports;
  for (std::size_t i = 0; i < d.port_chain.size(); ++i) {
    if (i) ports += '.';
    ports += std::to_string(d.port_chain[i]);
  }
  std::string out = fmt::format(
      "DeviceInfo {{\n  vendor_id: 0x{:04x}\n  product_id: 0x{:04x}\n  bcd_device: 0x{:04x}\n"
      "  bus_id: {:?}\n  port_chain: [{}]\n  address: {}\n  instance_id: {}\n  speed: {}\n"
      "  serial_number: {}\n  manufacturer_string: {}\n  product_string: {}\n  path: {:?}\n"
      "  active_configuration: {}\n",
      d.vendor_id, d.product_id, d.bcd_device, d.bus_id, ports, d.address, d.instance_id,
      speed_name(d.speed), optional_text(d.serial_number), optional_text(d.manufacturer_string),
      optional_text(d.product_string), d.backend_path, d.active_configuration);
  for (const auto& c : d.configurations) {
    out += fmt::format("  configuration {}\n", c.value);
    for (const auto& i : c.interfaces) {
      out += fmt::format("    interface {} alt {}: class 0x{:02x} subclass 0x{:02x} protocol 0x{:02x}\n",
                         i.number, i.alternate_setting, i.class_code, i.subclass, i.protocol);
      for (const auto& e : i.endpoints) {
        out += fmt::format("      endpoint 0x{:02x} {} {} max packet {}\n", e.address,
                           e.direction() == Direction::In ? "in" : "out", type_name(e.transfer_type()),
                           e.max_packet_size);
      }
    }
  }
  out += "}";
  return out;
}

}  // namespace platform::usb
