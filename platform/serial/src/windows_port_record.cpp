/*
 * Turns records of Windows COM ports into the listing's PortInfo values. ports_from drops the
 * records that name no serial port and passes the others to port_info_from, which takes the type
 * from the instance id's bus prefix and adds details for USB ports alone. No state is kept between
 * calls, and the output follows record order.
 */
#include "platform/serial/windows_port_record.hpp"

#include <platform/os/usb_device_id.hpp>

#include <algorithm>
#include <cctype>

namespace platform::serial {

using platform::os::parse_usb_vid_pid;
using platform::os::usb_serial_from_instance_id;

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string upper_copy(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

PortType port_type_of(std::string_view instance_id) {
  // An id with no backslash is taken whole, since find then gives npos; an empty one ends as
  // Unknown.
  const std::string bus = upper_copy(instance_id.substr(0, instance_id.find('\\')));
  if (bus == "USB") return PortType::Usb;
  if (bus == "BTHENUM") return PortType::Bluetooth;
  if (bus == "ACPI" || bus == "PNPBIOS") return PortType::Native;
  return PortType::Unknown;
}

}  // namespace

PortInfo port_info_from(const WindowsPortRecord& record) {
  PortInfo info;
  info.name = record.port_name;
  info.type = port_type_of(record.instance_id);
  if (info.type != PortType::Usb) return info;

  std::optional<platform::os::UsbVidPid> ids;
  for (const auto& hw : record.hardware_ids) {
    if ((ids = parse_usb_vid_pid(hw))) break;
  }
  if (!ids) ids = parse_usb_vid_pid(record.instance_id);
  if (!ids) return info;  // a USB port whose details could not be read

  UsbDetails usb;
  usb.vendor_id = ids->vendor_id;
  usb.product_id = ids->product_id;
  if (platform::os::is_usb_composite_function(record.instance_id)) {
    // The parent's serial counts only when its vendor and product equal the function's, so a hub
    // above it never lends its own.
    if (record.parent_instance_id && parse_usb_vid_pid(*record.parent_instance_id) == ids) {
      usb.serial_number = usb_serial_from_instance_id(*record.parent_instance_id);
    }
  } else {
    usb.serial_number = usb_serial_from_instance_id(record.instance_id);
  }
  usb.product = record.bus_description;
  info.usb = std::move(usb);
  return info;
}

PortList ports_from(const std::vector<WindowsPortRecord>& records) {
  PortList out;
  for (const auto& record : records) {
    if (record.port_name.empty() || upper_copy(record.port_name).rfind("LPT", 0) == 0) continue;
    out.push_back(port_info_from(record));
  }
  return out;
}

}  // namespace platform::serial
