/*
 * Builds the record of a USB port from its name and ids, leaving manufacturer and product unset.
 */
#include "platform/serial/port_info.hpp"

namespace platform::serial {

PortInfo PortInfo::usb_port(std::string name, std::uint16_t vid, std::uint16_t pid,
                            std::optional<std::string> serial) {
  PortInfo p;
  p.name = std::move(name);
  p.type = PortType::Usb;
  p.usb = UsbDetails{vid, pid, std::move(serial), std::nullopt, std::nullopt};
  return p;
}

}  // namespace platform::serial
