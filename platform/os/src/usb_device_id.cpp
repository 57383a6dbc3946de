/*
 * Reads vendor and product numbers, serials and device kinds out of Windows USB ids by text
 * matching alone, ignoring letter case. parse_usb_vid_pid checks the layout strictly, and the
 * serial lookup runs it first, so an id that fails there has no serial either.
 */
#include "platform/os/usb_device_id.hpp"

#include <algorithm>
#include <cctype>

namespace platform::os {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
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
    // Four digits cannot overflow 16 bits: "303A" goes 0x3, 0x30, 0x303, 0x303A.
    v = static_cast<std::uint16_t>(v * 16 + d);
  }
  return v;
}

// The "VID_303A&PID_1001&MI_00" part: from after "USB\" up to the next "\" or the end.
std::string_view device_part(std::string_view id) {
  // Callers must have matched the four characters of "USB\" first; remove_prefix is undefined on a
  // shorter id.
  id.remove_prefix(4);
  return id.substr(0, id.find('\\'));
}

}  // namespace

std::optional<UsbVidPid> parse_usb_vid_pid(std::string_view id) {
  if (!starts_with_nocase(id, "USB\\")) return std::nullopt;
  const std::string_view part = device_part(id);
  // "VID_xxxx&PID_xxxx", then "&REV_xxxx", "&MI_xx" or nothing.
  if (!starts_with_nocase(part, "VID_") || part.size() < 17) return std::nullopt;
  // Fixed offsets: "VID_" and its digits fill 0 to 7, "&PID_" 8 to 12 and the product digits 13 to
  // 16, hence the minimum of 17.
  if (!starts_with_nocase(part.substr(8), "&PID_")) return std::nullopt;
  if (part.size() > 17 && part[17] != '&') return std::nullopt;
  auto vid = hex4(part.substr(4, 4));
  auto pid = hex4(part.substr(13, 4));
  if (!vid || !pid) return std::nullopt;
  return UsbVidPid{*vid, *pid};
}

std::optional<std::string> usb_serial_from_instance_id(std::string_view instance_id) {
  if (!parse_usb_vid_pid(instance_id)) return std::nullopt;
  // Starts at 4 to pass over the backslash in "USB\".
  const auto slash = instance_id.find('\\', 4);
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view last = instance_id.substr(slash + 1);
  // An '&' marks a last part that Windows generated, such as "5&2C5E1F3&0&2", and not a serial
  // read from the device.
  if (last.empty() || last.find('&') != std::string_view::npos || last.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(last);
}

bool is_usb_composite_function(std::string_view instance_id) {
  if (!starts_with_nocase(instance_id, "USB\\")) return false;
  const std::string_view part = device_part(instance_id);
  // "&MI_" may come after "&REV_xxxx", so each position is tried.
  for (std::size_t i = 0; i + 4 <= part.size(); ++i) {
    if (starts_with_nocase(part.substr(i), "&MI_")) return true;
  }
  return false;
}

bool is_usb_root_hub(std::string_view instance_id) { return starts_with_nocase(instance_id, "USB\\ROOT_HUB"); }

}  // namespace platform::os
