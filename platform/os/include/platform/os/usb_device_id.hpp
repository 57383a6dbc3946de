#pragma once
// USB device ids as Windows writes them: hardware ids ("USB\VID_303A&PID_1001&REV_0101") and
// device instance ids ("USB\VID_303A&PID_1001\A0:B1:C2:D3:E4:F5"). Plain text reading, the same
// on every system, for the serial and USB layers' Windows sides.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::os {

struct UsbVidPid {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  bool operator==(const UsbVidPid&) const = default;
};

// The vendor and product of a USB hardware id or device instance id, in any case. Anything
// else (another bus, a root hub, numbers that are not four hex digits) gives nothing.
std::optional<UsbVidPid> parse_usb_vid_pid(std::string_view id);

// The serial number that a USB device instance id ends with. Windows makes that part up when
// the device has no usable serial number, and for each function of a composite device
// ("USB\VID_303A&PID_1001&MI_00\6&1A2B3C4D&0&0000"); a made-up part holds "&" and gives nothing.
std::optional<std::string> usb_serial_from_instance_id(std::string_view instance_id);

// True for one function of a composite device ("...&MI_00\..."), whose USB device is its parent.
bool is_usb_composite_function(std::string_view instance_id);

// True for a host controller's root hub ("USB\ROOT_HUB30\...").
bool is_usb_root_hub(std::string_view instance_id);

}  // namespace platform::os
