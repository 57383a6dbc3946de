#include "marrowby_vi_client/reflash/boot_port.hpp"
#include "platform/serial/testing/fake_port_lister.hpp"

#include <gtest/gtest.h>

using marrowby_vi_client::reflash::find_boot_mode_port;
using marrowby_vi_client::reflash::MacAddress;
using marrowby_vi_client::reflash::parse_mac_serial;
using marrowby_vi_client::reflash::pick_boot_mode_port;
using platform::serial::PortInfo;
using platform::serial::PortList;
using platform::serial::PortType;

namespace {
const MacAddress kMac{{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};
const MacAddress kOther{{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};

PortInfo boot(std::string name, std::optional<std::string> serial, std::uint16_t pid = 0x1001) {
  return PortInfo::usb_port(std::move(name), 0x303A, pid, std::move(serial));
}
}  // namespace

TEST(BootPortLookup, SerialSpellings) {
  struct Case {
    std::optional<std::string> serial;
    bool matches;
  };
  const Case cases[] = {
      {"A0:B1:C2:D3:E4:F5", true},
      {"A0-B1-C2-D3-E4-F5", true},
      {"a0b1c2d3e4f5", true},
      {"A0b1:C2-d3E4f5", true},
      {"A0:B1:C2:D3:E4:F", false},        // 11 digits
      {"A0:B1:C2:D3:E4:F5:0", false},     // 13 digits
      {"A0 B1 C2 D3 E4 F5", false},       // spaces are not separators
      {"A0:B1:C2:D3:E4:G5", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial.value_or("<none>"));
    auto parsed = c.serial ? parse_mac_serial(*c.serial) : std::nullopt;
    EXPECT_EQ(parsed.has_value() && *parsed == kMac, c.matches);
    auto port = pick_boot_mode_port({boot("/dev/ttyACM0", c.serial)}, kMac);
    EXPECT_EQ(port.has_value(), c.matches);
  }
}

TEST(BootPortLookup, OnlyTheChipsOwnSerialPortOfTheRequestedBoardIsReturned) {
  struct Case {
    const char* what;
    PortList ports;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no ports", {}, std::nullopt},
      {"a vehicle interface in its normal mode", {boot("/dev/ttyACM0", "A0B1C2D3E4F5", 0x834E)}, std::nullopt},
      {"another vendor", {PortInfo::usb_port("/dev/ttyUSB0", 0x10C4, 0x1001, "A0B1C2D3E4F5")}, std::nullopt},
      {"not a USB port", {PortInfo{"/dev/ttyS0", PortType::Native, std::nullopt}}, std::nullopt},
      {"two boards",
       {boot("/dev/ttyACM0", "10:20:30:40:50:60"), boot("/dev/ttyACM1", "A0:B1:C2:D3:E4:F5")},
       "/dev/ttyACM1"},
      {"/dev/tty. first yields to the next port of the MAC",
       {boot("/dev/tty.usbmodem1101", "A0B1C2D3E4F5"), boot("/dev/cu.usbmodem1101", "A0B1C2D3E4F5")},
       "/dev/cu.usbmodem1101"},
      {"/dev/tty. second does not replace the first",
       {boot("/dev/cu.usbmodem1101", "A0B1C2D3E4F5"), boot("/dev/tty.usbmodem1101", "A0B1C2D3E4F5")},
       "/dev/cu.usbmodem1101"},
      {"/dev/ttyACM0 is not a /dev/tty. name",
       {boot("/dev/ttyACM0", "A0B1C2D3E4F5"), boot("/dev/ttyACM1", "A0B1C2D3E4F5")},
       "/dev/ttyACM0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pick_boot_mode_port(c.ports, kMac), c.expected);
  }
  EXPECT_EQ(pick_boot_mode_port(cases[4].ports, kOther), "/dev/ttyACM0");
}

TEST(BootPortLookup, AFailedListingIsReturnedAndAnEmptyOneIsNotAnError) {
  platform::serial::testing::FakePortLister lister;
  auto none = find_boot_mode_port(lister, kMac);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  lister.fail_next(platform::serial::SerialError{platform::serial::SerialError::Kind::List, 13, "Permission denied"});
  auto failed = find_boot_mode_port(lister, kMac);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Permission denied");

  lister.add_port(boot("/dev/ttyACM3", "a0:b1:c2:d3:e4:f5"));
  EXPECT_EQ(find_boot_mode_port(lister, kMac).value(), "/dev/ttyACM3");
}

TEST(MacAddress, TextIsLowerCaseWithColons) { EXPECT_EQ(kMac.text(), "a0:b1:c2:d3:e4:f5"); }
