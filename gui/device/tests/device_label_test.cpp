/*
 * Checks how a USB device's record becomes a board revision, a short ID, a label and a UUID text.
 * Both tests walk a table of cases, and the label cases are built by record().
 */
#include "marrowby_vi_gui/device/device_label.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui::device {
namespace {

using marrowby_vi_client::transport::usb::UsbDevice;

// Bus 1 and the default ports {4, 2} make the "Port 1-4.2" expected when the serial is no UUID.
UsbDevice record(std::optional<std::string> serial, std::vector<std::uint8_t> ports = {4, 2}) {
  UsbDevice d;
  d.serial_number = std::move(serial);
  d.bus_id = "1";
  d.port_chain = std::move(ports);
  return d;
}

TEST(BoardRevision, ReadsTheHighByteAsTwoBcdDigitsWithZeroAndOneGivingOne) {
  struct Case {
    std::uint16_t bcd;
    int revision;
  };
  // The low byte is ignored, so 0x0312 gives 3. The high byte's digits are tens and units: 0x11 is
  // 11, not 17, and 0x0A is 0 * 10 + 10.
  for (auto c : {Case{0x0300, 3}, Case{0x1000, 10}, Case{0x0000, 1}, Case{0x0100, 1}, Case{0x0312, 3},
                 Case{0x0012, 1}, Case{0x1105, 11}, Case{0x1200, 12}, Case{0x0200, 2}, Case{0x9900, 99},
                 Case{0x0A00, 10}}) {
    EXPECT_EQ(board_revision(c.bcd), c.revision) << std::hex << c.bcd;
  }
}

TEST(DeviceLabel, IsTheShortIdOfAUuidSerialElseThePort) {
  struct Case {
    std::optional<std::string> serial;
    std::optional<std::string> short_id;
    std::string label;
    std::string uuid_text;
  };
  // Hyphens, upper case, braces and the urn prefix may vary, but the text comes out in one form.
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b810", "6ba7b810", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"6BA7B8109DAD11D180B400C04FD430C8", "6ba7b810", "6ba7b810", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}", "1b4e28ba", "1b4e28ba", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
      {"urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427", "1b4e28ba", "1b4e28ba", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"},
      {"MVI-0042", std::nullopt, "Port 1-4.2", "unknown"},
      {std::nullopt, std::nullopt, "Port 1-4.2", "unknown"},
  };
  for (const auto& c : cases) {
    auto dev = record(c.serial);
    EXPECT_EQ(short_device_id(dev), c.short_id) << c.serial.value_or("(none)");
    EXPECT_EQ(device_label(dev), c.label);
    EXPECT_EQ(device_uuid_text(dev), c.uuid_text);
  }
}

}  // namespace
}  // namespace marrowby_vi_gui::device
