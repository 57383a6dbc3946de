// The USB layer's own Windows side under Wine: the configuration manager's device notifications
// and device nodes. No USB device reaches Wine, so arrivals and departures themselves are tested
// through the watch's translation (platform/usb/tests), on both systems.
#include <platform/usb/system_usb.hpp>

#include <gtest/gtest.h>

using namespace platform::usb;

namespace {

TEST(WinUsbHotplug, RegisteringForDeviceInterfaceNotificationsSucceedsOrFailsCleanly) {
  int lists = 0;
  auto watch = system_hotplug_watch(
      [&]() -> tl::expected<std::vector<DeviceInfo>, Error> {
        ++lists;
        return std::vector<DeviceInfo>{};
      },
      [](HotplugNotice) {});
  if (!watch) {
    EXPECT_FALSE(watch.error().message().empty());
    EXPECT_TRUE(watch.error().kind == Error::Kind::NotSupported || watch.error().kind == Error::Kind::Other)
        << watch.error().log_form();
    GTEST_SKIP() << "the configuration manager refused the watch here: " << watch.error().message();
  }
  watch->reset();  // unregisters, with no callback left running
  EXPECT_EQ(lists, 0) << "nothing arrived, so nothing was listed";
}

TEST(WinUsbHotplug, ARecordOnNoDeviceNodeKeepsItsOwnNumber) {
  DeviceInfo ghost;
  ghost.vendor_id = 0x303A;
  ghost.product_id = 0x834E;
  ghost.port_chain = {9, 9, 9};
  ghost.serial_number = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  ghost.instance_id = 0x0203;
  std::vector<DeviceInfo> devices{ghost};
  assign_system_instance_ids(devices);
  EXPECT_EQ(devices[0].instance_id, 0x0203u);
  std::vector<DeviceInfo> none;
  assign_system_instance_ids(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
