#pragma once
// What Windows says about a port of its Ports device class, and how that becomes a PortInfo.
// The Windows listing fills a WindowsPortRecord from SetupAPI and the configuration manager;
// reading it needs no Windows, so tests fill records by hand on both systems.
#include "platform/serial/port_lister.hpp"

#include <optional>
#include <string>
#include <vector>

namespace platform::serial {

struct WindowsPortRecord {
  std::string port_name;                 // "PortName" of the device's registry key, e.g. "COM7"
  std::string instance_id;               // "USB\VID_303A&PID_1001\A0:B1:C2:D3:E4:F5"
  std::vector<std::string> hardware_ids;  // "USB\VID_303A&PID_1001&REV_0101", ...
  // The device above the port's: for one function of a composite USB device, the device itself.
  std::optional<std::string> parent_instance_id;
  std::optional<std::string> bus_description;  // the product string the device reported
};

// The port as the rest of the system sees it. A function of a composite device takes its
// serial number from the device above it, when that is the same USB device.
PortInfo port_info_from(const WindowsPortRecord& record);

// The serial ports among the records, in their order: printer ports (LPTn) and records
// without a port name are not serial ports.
PortList ports_from(const std::vector<WindowsPortRecord>& records);

}  // namespace platform::serial
