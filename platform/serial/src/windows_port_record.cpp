#include "platform/serial/windows_port_record.hpp"

#include <algorithm>
#include <cctype>

namespace platform::serial {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

std::string upper_copy(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

// Exactly four hex digits, the whole field.
std::optional<std::uint16_t> hex4(std::string_view field) {
  if (field.size() != 4) return std::nullopt;
  std::uint16_t v = 0;
  for (char c : field) {
    int d = 0;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = static_cast<std::uint16_t>(v * 16 + d);
  }
  return v;
}

// The "VID_303A&PID_1001&MI_00" part: from after "USB\" up to the next "\" or the end.
std::string_view device_part(std::string_view id) {
  id.remove_prefix(4);
  return id.substr(0, id.find('\\'));
}

bool is_composite_function(std::string_view instance_id) {
  if (!starts_with_nocase(instance_id, "USB\\")) return false;
  return upper_copy(device_part(instance_id)).find("&MI_") != std::string::npos;
}

PortType port_type_of(std::string_view instance_id) {
  const std::string bus = upper_copy(instance_id.substr(0, instance_id.find('\\')));
  if (bus == "USB") return PortType::Usb;
  if (bus == "BTHENUM") return PortType::Bluetooth;
  if (bus == "ACPI" || bus == "PNPBIOS") return PortType::Native;
  return PortType::Unknown;
}

}  // namespace

std::optional<UsbVidPid> parse_usb_vid_pid(std::string_view id) {
  if (!starts_with_nocase(id, "USB\\")) return std::nullopt;
  const std::string_view part = device_part(id);
  // "VID_xxxx&PID_xxxx", then "&REV_xxxx", "&MI_xx" or nothing.
  if (!starts_with_nocase(part, "VID_") || part.size() < 17) return std::nullopt;
  if (!starts_with_nocase(part.substr(8), "&PID_")) return std::nullopt;
  if (part.size() > 17 && part[17] != '&') return std::nullopt;
  auto vid = hex4(part.substr(4, 4));
  auto pid = hex4(part.substr(13, 4));
  if (!vid || !pid) return std::nullopt;
  return UsbVidPid{*vid, *pid};
}

std::optional<std::string> usb_serial_from_instance_id(std::string_view instance_id) {
  if (!parse_usb_vid_pid(instance_id)) return std::nullopt;
  const auto slash = instance_id.find('\\', 4);
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view last = instance_id.substr(slash + 1);
  if (last.empty() || last.find('&') != std::string_view::npos || last.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(last);
}

PortInfo port_info_from(const WindowsPortRecord& record) {
  PortInfo info;
  info.name = record.port_name;
  info.type = port_type_of(record.instance_id);
  if (info.type != PortType::Usb) return info;

  std::optional<UsbVidPid> ids;
  for (const auto& hw : record.hardware_ids) {
    if ((ids = parse_usb_vid_pid(hw))) break;
  }
  if (!ids) ids = parse_usb_vid_pid(record.instance_id);
  if (!ids) return info;  // a USB port whose details could not be read

  UsbDetails usb;
  usb.vendor_id = ids->vendor_id;
  usb.product_id = ids->product_id;
  if (is_composite_function(record.instance_id)) {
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
    if (record.port_name.empty() || starts_with_nocase(record.port_name, "LPT")) continue;
    out.push_back(port_info_from(record));
  }
  return out;
}

}  // namespace platform::serial
