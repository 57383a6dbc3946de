// USB hardware ids and device instance ids as Windows writes them, read on every system.
#include "platform/os/usb_device_id.hpp"

#include <gtest/gtest.h>

#include <string>

using platform::os::UsbVidPid;

namespace {

// One row of the table: an id and what each of the four functions must give for it. nullopt means
// that the numbers or the serial cannot be read. The flags default to false, so a row names them
// only when one is true.
struct IdCase {
  std::string id;
  std::optional<UsbVidPid> vid_pid;
  std::optional<std::string> serial;
  bool composite_function = false;
  bool root_hub = false;
};

class UsbIds : public ::testing::TestWithParam<IdCase> {};

// Each id goes through all four functions, so a row also shows which of them must turn it down.
// The id is printed on failure to tell which row broke.
TEST_P(UsbIds, GiveTheirVendorProductAndSerial) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::os::parse_usb_vid_pid(c.id), c.vid_pid) << c.id;
  EXPECT_EQ(platform::os::usb_serial_from_instance_id(c.id), c.serial) << c.id;
  EXPECT_EQ(platform::os::is_usb_composite_function(c.id), c.composite_function) << c.id;
  EXPECT_EQ(platform::os::is_usb_root_hub(c.id), c.root_hub) << c.id;
}

// The values that the digits "303A" and "1001" must read as.
const UsbVidPid kBoot{0x303A, 0x1001};

// The odd lengths test the fixed offsets: "VID_303" makes the device part 16 characters, one under
// the minimum, "VID_303AB" pushes "&PID_" off position 8, and "PID_10011" puts a digit where only
// '&' or the end may stand. A trailing backslash leaves an empty serial, which counts as none.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbIds,
    ::testing::Values(
        IdCase{"USB\\VID_303A&PID_1001\\A0:B1:C2:D3:E4:F5", kBoot, "A0:B1:C2:D3:E4:F5"},
        IdCase{"usb\\vid_303a&pid_1001\\a0b1c2d3e4f5", kBoot, "a0b1c2d3e4f5"},
        IdCase{"USB\\VID_303A&PID_1001&REV_0101", kBoot, std::nullopt},
        IdCase{"USB\\VID_303A&PID_1001", kBoot, std::nullopt},
        IdCase{"USB\\VID_303A&PID_834E\\3F2504E0-4F89-11D3-9A0C-0305E82C3301",
               UsbVidPid{0x303A, 0x834E}, "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
        // A function of a composite device, and a device without a serial number: made-up parts.
        IdCase{"USB\\VID_303A&PID_1001&MI_00\\6&1A2B3C4D&0&0000", kBoot, std::nullopt, true},
        IdCase{"USB\\VID_303A&PID_1001&REV_0101&MI_02", kBoot, std::nullopt, true},
        IdCase{"USB\\VID_0403&PID_6001\\5&2C5E1F3&0&2", UsbVidPid{0x0403, 0x6001}, std::nullopt},
        IdCase{"USB\\VID_303A&PID_1001\\", kBoot, std::nullopt},
        // Not a USB id, or numbers that are not four hex digits.
        IdCase{"ACPI\\PNP0501\\0", std::nullopt, std::nullopt},
        IdCase{"FTDIBUS\\VID_0403+PID_6001+A1B2C3\\0000", std::nullopt, std::nullopt},
        IdCase{"USB\\VID_303&PID_1001\\X", std::nullopt, std::nullopt},
        IdCase{"USB\\VID_303AB&PID_1001\\X", std::nullopt, std::nullopt},
        IdCase{"USB\\VID_30G1&PID_1001\\X", std::nullopt, std::nullopt},
        IdCase{"USB\\VID_303A&PID_10011\\X", std::nullopt, std::nullopt},
        IdCase{"USB\\VID_303A&XID_1001\\X", std::nullopt, std::nullopt},
        IdCase{"USB\\ROOT_HUB30\\4&1B2C3D&0&0", std::nullopt, std::nullopt, false, true},
        IdCase{"", std::nullopt, std::nullopt}));

}  // namespace
