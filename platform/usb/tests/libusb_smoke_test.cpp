// These machines have no USB: the libusb backend must start (or refuse with a clear error),
// list an empty bus and set up or refuse hotplug, without crashing or hanging.
#include "platform/usb/libusb_backend.hpp"

#include <gtest/gtest.h>

using namespace platform::usb;

namespace {

TEST(LibusbBackend, ListsAndWatchesOrRefusesClearly) {
  auto backend = make_libusb_backend();
  if (!backend) {
    EXPECT_FALSE(backend.error().message().empty());
    GTEST_SKIP() << "libusb did not start here: " << backend.error().message();
  }
  auto list = (*backend)->list_devices();
  if (list) {
    for (const auto& d : *list) EXPECT_FALSE(describe(d).empty());
  } else {
    EXPECT_FALSE(list.error().message().empty());
  }
  auto watch = (*backend)->watch_hotplug([](HotplugNotice) {});
  if (!watch) {
    EXPECT_FALSE(watch.error().message().empty()) << watch.error().log_form();
  }
  watch = tl::unexpected(Error{});  // unregisters before the backend goes
  backend->reset();
}

TEST(LibusbBackend, OpeningADeviceThatIsNotThereFails) {
  auto backend = make_libusb_backend();
  if (!backend) GTEST_SKIP() << backend.error().message();
  DeviceInfo ghost;
  ghost.backend_path = "255:255";
  auto h = (*backend)->open(ghost);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind, Error::Kind::NoDevice);
}

TEST(UnavailableBackend, FailsEveryCallWithWhyLibusbDidNotStart) {
  auto backend = make_unavailable_backend(Error::make(Error::Kind::Other, "could not start libusb: Other error"));
  ASSERT_FALSE(backend->list_devices());
  EXPECT_EQ(backend->list_devices().error().message(), "could not start libusb: Other error");
  EXPECT_FALSE(backend->open(DeviceInfo{}));
  EXPECT_FALSE(backend->watch_hotplug([](HotplugNotice) {}));
}

}  // namespace
