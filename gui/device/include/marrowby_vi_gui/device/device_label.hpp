#pragma once
// The names a listed device goes by: its board revision, the short ID and label the views show,
// and the hyphenated ID the logs use.
#include <marrowby_vi_client/transport/usb/usb_device.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace marrowby_vi_gui::device {

// The high byte of the USB device release number read as two BCD digits (tens in the upper
// nibble, digits above 9 taken as they come); 0 and 1 both give 1.
std::uint8_t board_revision(std::uint16_t bcd_device);

// The first 8 of the 32 lower-case hex digits of the serial number read as a UUID; none when
// there is no serial number or it is no UUID.
std::optional<std::string> short_device_id(const marrowby_vi_client::transport::usb::UsbDevice& dev);

// short_device_id, else "Port {bus}-{p1.p2}".
std::string device_label(const marrowby_vi_client::transport::usb::UsbDevice& dev);

// The serial number as a hyphenated lower-case UUID of 36 characters, or "unknown".
std::string device_uuid_text(const marrowby_vi_client::transport::usb::UsbDevice& dev);

}  // namespace marrowby_vi_gui::device
