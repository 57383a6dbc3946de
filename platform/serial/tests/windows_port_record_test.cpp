// Reading what Windows says about its COM ports: the records SetupAPI fills. Runs on both systems; no Windows call is made.
#include "platform/serial/windows_port_record.hpp"

#include <gtest/gtest.h>

#include <string>

using platform::serial::PortInfo;
using platform::serial::PortType;
using platform::serial::WindowsPortRecord;

namespace {

// One row of the table; `what` is printed when its comparison fails.
struct RecordCase {
  std::string what;
  WindowsPortRecord record;
  PortInfo expected;
};

// Builds the expected port of a USB row. The product is set afterwards through p.usb, which
// usb_port must have filled.
PortInfo usb(std::string name, std::uint16_t vid, std::uint16_t pid, std::optional<std::string> serial,
             std::optional<std::string> product = std::nullopt) {
  PortInfo p = PortInfo::usb_port(std::move(name), vid, pid, std::move(serial));
  p.usb->product = std::move(product);
  return p;
}

class PortRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PortRecords, BecomeThePortsTheListingShows) {
  // Compares the whole PortInfo, so a serial or product that should be absent fails the row as
  // much as a wrong one.
  EXPECT_EQ(platform::serial::port_info_from(GetParam().record), GetParam().expected) << GetParam().what;
}

// The rows take the branches of port_info_from in turn. Both COM12 rows share one instance id:
// under a parent 303A:1001 the serial is the parent's, under 1A40:0101 there is none. COM3 has no
// hardware ids, so its instance id gives 0403:6001, and its last segment, 5&2C5E1F3&0&2, is not
// taken as a serial. COM4 stays a USB port without details. COM5 carries a vendor and product, yet
// its FTDIBUS prefix makes it Unknown. Tests are named by index, as the sentences in `what` are no
// valid test names.
INSTANTIATE_TEST_SUITE_P(
    Table, PortRecords,
    ::testing::Values(
        RecordCase{"a chip in boot mode, serial from its own instance id",
                   {"COM7", "USB\\VID_303A&PID_1001\\A0:B1:C2:D3:E4:F5",
                    {"USB\\VID_303A&PID_1001&REV_0101", "USB\\VID_303A&PID_1001"}, "USB\\ROOT_HUB30\\4&1&0&0",
                    "USB JTAG/serial debug unit"},
                   usb("COM7", 0x303A, 0x1001, "A0:B1:C2:D3:E4:F5", "USB JTAG/serial debug unit")},
        RecordCase{"a composite's function takes the serial of the device above it",
                   {"COM12", "USB\\VID_303A&PID_1001&MI_00\\6&1A2B3C4D&0&0000",
                    {"USB\\VID_303A&PID_1001&REV_0101&MI_00", "USB\\VID_303A&PID_1001&MI_00"},
                    "USB\\VID_303A&PID_1001\\A0:B1:C2:D3:E4:F5", std::nullopt},
                   usb("COM12", 0x303A, 0x1001, "A0:B1:C2:D3:E4:F5")},
        RecordCase{"a composite's function under a device of other ids has no serial",
                   {"COM12", "USB\\VID_303A&PID_1001&MI_00\\6&1A2B3C4D&0&0000", {}, "USB\\VID_1A40&PID_0101\\SERIAL",
                    std::nullopt},
                   usb("COM12", 0x303A, 0x1001, std::nullopt)},
        RecordCase{"no hardware ids: the instance id gives vendor and product",
                   {"COM3", "USB\\VID_0403&PID_6001\\5&2C5E1F3&0&2", {}, std::nullopt, std::nullopt},
                   usb("COM3", 0x0403, 0x6001, std::nullopt)},
        RecordCase{"a USB port whose ids cannot be read has no USB details",
                   {"COM4", "USB\\SOMETHING\\1", {"USB\\CLASS_02"}, std::nullopt, std::nullopt},
                   PortInfo{"COM4", PortType::Usb, std::nullopt}},
        RecordCase{"the motherboard's port", {"COM1", "ACPI\\PNP0501\\0", {"ACPI\\PNP0501", "*PNP0501"}, "ACPI\\X", {}},
                   PortInfo{"COM1", PortType::Native, std::nullopt}},
        RecordCase{"a Bluetooth serial link",
                   {"COM9", "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1&0&A&0", {}, {}, {}},
                   PortInfo{"COM9", PortType::Bluetooth, std::nullopt}},
        RecordCase{"a port of another driver's bus", {"COM5", "FTDIBUS\\VID_0403+PID_6001+A1B2C3\\0000", {}, {}, {}},
                   PortInfo{"COM5", PortType::Unknown, std::nullopt}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(PortRecords, ListingKeepsSerialPortsInOrderAndLeavesPrinterPortsOut) {
  // LPT1 sits on the ACPI bus like COM1 and would pass as Native, so its name alone keeps it out.
  // The third record has a readable USB id but no port name, and is dropped for that.
  std::vector<WindowsPortRecord> records = {
      {"COM7", "USB\\VID_303A&PID_1001\\A0B1C2D3E4F5", {}, {}, {}},
      {"LPT1", "ACPI\\PNP0401\\0", {}, {}, {}},
      {"", "USB\\VID_303A&PID_1001\\FFFFFFFFFFFF", {}, {}, {}},
      {"COM1", "ACPI\\PNP0501\\0", {}, {}, {}},
  };
  auto ports = platform::serial::ports_from(records);
  ASSERT_EQ(ports.size(), 2u);
  // With no hardware ids in the record, vendor, product and serial all come from the instance id.
  EXPECT_EQ(ports[0], usb("COM7", 0x303A, 0x1001, "A0B1C2D3E4F5"));
  EXPECT_EQ(ports[1].name, "COM1");
  EXPECT_TRUE(platform::serial::ports_from({}).empty());
}

}  // namespace
