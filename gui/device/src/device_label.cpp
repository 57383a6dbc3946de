/*
 * Derives a board revision and display texts from a USB record; the label prefers the serial's
 * UUID and falls back to the port.
 */
#include "marrowby_vi_gui/device/device_label.hpp"

namespace marrowby_vi_gui::device {

using marrowby_vi_client::transport::usb::UsbDevice;

std::uint8_t board_revision(std::uint16_t bcd_device) {
  const unsigned high = bcd_device >> 8;
  // The high byte is read as two decimal digits, so 0x1200 gives 12, while 0x0000 and 0x0100 both
  // give 1.
  const unsigned revision = (high >> 4) * 10 + (high & 0x0F);
  return static_cast<std::uint8_t>(revision < 2 ? 1 : revision);
}

std::optional<std::string> short_device_id(const UsbDevice& dev) {
  auto uuid = marrowby_vi_client::transport::usb::serial_uuid(dev);
  if (!uuid) return std::nullopt;
  return uuid->simple().substr(0, 8);
}

std::string device_label(const UsbDevice& dev) {
  if (auto id = short_device_id(dev)) return *id;
  return "Port " + marrowby_vi_client::transport::usb::port_location_text(dev);
}

std::string device_uuid_text(const UsbDevice& dev) {
  auto uuid = marrowby_vi_client::transport::usb::serial_uuid(dev);
  return uuid ? uuid->hyphenated() : "unknown";
}

}  // namespace marrowby_vi_gui::device
