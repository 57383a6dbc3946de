// The Updater's connection state machine: hotplug, listing, connecting, identifying, the
// device choice, over simulated vehicle interfaces on the simulated bus.
#include "updater_fixture.hpp"

namespace updater_test {
namespace {

namespace codes = testkit::vehicle_interface::codes;

TEST_F(UpdaterTest, StartsListingAndNotConnected) {
  auto dev = plug_device();
  make();
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
  EXPECT_EQ(not_connected_message(), std::nullopt);
  EXPECT_TRUE(u().status.is<S::Idle>());
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 1; }));
  EXPECT_TRUE(u().http);
}

TEST_F(UpdaterTest, APlugInSettlesThenListsAgainAndOnlyOffersToConnect) {
  make();
  loop.drain_until([] { return false; }, 150ms);  // the first listing, of an empty bus
  const auto plugged_at = std::chrono::steady_clock::now();
  auto dev = plug_device();
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 1; }));
  // Listed only once the settle had passed (a bound from below: a slow machine only lists later).
  EXPECT_GE(std::chrono::steady_clock::now() - plugged_at, quick_config().arrival_settle);
  // No click, no connection: the page offers "connect".
  loop.drain_until([] { return false; }, 100ms);
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
  EXPECT_TRUE(dev.codes().empty());
}

TEST_F(UpdaterTest, ConnectIdentifiesTheDeviceAndChecksItsFirmware) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_device();
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  EXPECT_TRUE(u().connection.is<DeviceConnection::Connecting>());
  ASSERT_TRUE(wait_status<S::UpToDate>()) << status_text();
  const auto* device = u().connected();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->firmware.version, "1.4.2");
  EXPECT_EQ(device->firmware.hardware_revision, 3);
  EXPECT_EQ(device->usb.serial_number, kSerialA);
  EXPECT_TRUE(u().client.has_value());
  EXPECT_EQ(u().locator, marrowby_vi_client::transport::usb::usb_device_key(device->usb));
  auto connected = cap->first("Device connected");
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->target, "marrowby_vi_gui::updater");
  EXPECT_EQ(platform::log::testing::text_field(*connected, "device"), kSerialA);
  EXPECT_EQ(platform::log::testing::text_field(*connected, "firmware"), "1.4.2");
  EXPECT_EQ(platform::log::testing::text_field(*connected, "hardware"), "3");
}

TEST_F(UpdaterTest, ConnectDoesNothingWhileConnectingConnectedOrInABusyStatus) {
  auto dev = plug_device();
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  loop.drain();
  EXPECT_EQ(dev.device->request_count(codes::GET_VERSIONS), 1u);
  act([](Updater& self, Cx& cx) {
    self.connection = DeviceConnection::NotConnected{};
    self.status = S::Finishing{3};
    self.connect(true, cx);
  });
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
}

struct FailureCase {
  std::string name;
  std::function<void(UpdaterTest&, PluggedDevice*)> arrange;  // the device is null when none is plugged
  bool plug = true;
  std::optional<std::string> message;
};

class ConnectFailure : public UpdaterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailure, EndsNotConnectedWithItsText) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  std::optional<PluggedDevice> dev;
  if (GetParam().plug) dev = plug_device();
  GetParam().arrange(*this, dev ? &*dev : nullptr);
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>(); }));
  EXPECT_EQ(not_connected_message(), GetParam().message);
  EXPECT_FALSE(u().client);
  EXPECT_TRUE(u().status.is<S::Idle>());
  if (GetParam().message && GetParam().message->rfind("No vehicle", 0) != 0) {
    auto warn = cap->first("Could not open the device");
    ASSERT_TRUE(warn);
    EXPECT_EQ(platform::log::testing::text_field(*warn, "error"), *GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailure,
    ::testing::Values(
        FailureCase{"NothingPlugged", [](UpdaterTest&, PluggedDevice*) {}, false,
                    "No vehicle interface found. Check the USB cable and try again."},
        FailureCase{"NoApplicationInterface",
                    [](UpdaterTest& t, PluggedDevice*) {
                      auto info = testkit::usb_sim::simple_device(0x303A, 0x834E, {{0, 0, 0x02, 0x02, 0x00, {{0x82, 0x03, 8}}}});
                      t.bus->plug(info);
                    },
                    false, "No vehicle interface found. Check the USB cable and try again."},
        FailureCase{"RequestLayoutsUnreadable",
                    [](UpdaterTest&, PluggedDevice* d) {
                      d->device->on(codes::GET_ENDPOINTS, [](vi::SimulatedVehicleInterface&, const vi::Request&) {
                        return vi::Reply::ok(vi::Bytes(9, 1));
                      });
                    },
                    true, "Failed to read the device's request layouts: The received frame was invalid"},
        FailureCase{"SilentDevice", [](UpdaterTest&, PluggedDevice* d) { d->device->set_silent(true); }, true,
                    "Failed to read the device's versions: No response from the device within 1s"},
        FailureCase{"RefusedRequest",
                    [](UpdaterTest&, PluggedDevice* d) {
                      d->with_state([](vi::DeviceRequests& s) { s.script(codes::GET_VERSIONS, vi::ScriptedAnswer::refuse(255)); });
                    },
                    true,
                    "Failed to read the device's versions: " +
                        marrowby_vi_client::protocol::system::SystemRequestError::device(255).message()},
        FailureCase{"NoAccess",
                    [](UpdaterTest&, PluggedDevice* d) {
                      d->host->usb_device()->fail_open(
                          platform::usb::Error::make(platform::usb::Error::Kind::Access, "access denied", 13));
                    },
                    true,
                    "This user may not open the vehicle interface (access denied (error 13)). On Linux, install the udev "
                    "rule that comes with the app, then unplug the interface and plug it in again"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdaterTest, WithoutReportingAMissingDeviceNothingIsSaid) {
  make();
  act([](Updater& self, Cx& cx) { self.connect(false, cx); });
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>(); }));
  EXPECT_EQ(not_connected_message(), std::nullopt);
}

TEST_F(UpdaterTest, UnplugWhileConnectedDropsTheDeviceAndResetsTheStatus) {
  auto dev = plug_device();
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  dev.host->unplug();
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>(); }));
  EXPECT_EQ(not_connected_message(), std::nullopt);
  EXPECT_TRUE(u().status.is<S::Idle>());
  EXPECT_FALSE(u().client);
  ASSERT_TRUE(wait_for([&] { return u().found_devices.empty(); }));
}

TEST_F(UpdaterTest, ADepartureOfAnotherDeviceLeavesTheConnectionAlone) {
  auto a = plug_device(SimDevices::at({1}, kSerialA));
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  auto b = plug_device(SimDevices::at({2}, kSerialB));
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 2; }));
  b.host->unplug();
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 1; }));
  EXPECT_TRUE(u().connected());
  EXPECT_TRUE(u().status.is<S::UpToDate>());
}

TEST_F(UpdaterTest, TwoDevicesAreOfferedAndSelectingOneNeverShowsTheOthersIdentity) {
  auto a = plug_device(SimDevices::at({1}, kSerialA));
  auto b = plug_device(SimDevices::at({2}, kSerialB));
  set_version(b, "2.0.1");
  server.put(kStable, manifest("2.0.1"));
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>() && u().found_devices.size() == 2; }));
  EXPECT_TRUE(a.codes().empty());
  EXPECT_TRUE(b.codes().empty());

  // Follow B, whichever index it has.
  const std::size_t index_b = u().found_devices[0].serial_number == kSerialB ? 0 : 1;
  act([&](Updater& self, Cx& cx) { self.select_device(index_b, cx); });
  EXPECT_FALSE(u().connected());
  ASSERT_TRUE(wait_status<S::UpToDate>()) << status_text();
  EXPECT_EQ(u().connected()->usb.serial_number, kSerialB);
  EXPECT_EQ(u().connected()->firmware.version, "2.0.1");
  EXPECT_TRUE(a.codes().empty());

  // Then A: while it connects nothing of B is shown, then only A's facts.
  act([&](Updater& self, Cx& cx) { self.select_device(1 - index_b, cx); });
  EXPECT_FALSE(u().connected());
  ASSERT_TRUE(wait_for([&] { return u().connected() != nullptr; }));
  EXPECT_EQ(u().connected()->usb.serial_number, kSerialA);
  EXPECT_EQ(u().connected()->firmware.version, "1.4.2");
  // B's connection was dropped.
  EXPECT_TRUE(eventually([&] { return b.host->usb_device()->claimed_interfaces() == 0; }));
  // Selecting the connected device again does nothing.
  // (once the check and the network read after connecting are over)
  ASSERT_TRUE(wait_for([&] { return !u().status.is<S::Checking>() && !u().busy; }));
  const auto requests = a.codes().size();
  act([&](Updater& self, Cx& cx) { self.select_device(1 - index_b, cx); });
  EXPECT_TRUE(u().connected());
  EXPECT_EQ(a.codes().size(), requests);
}

TEST_F(UpdaterTest, WithoutAHotplugWatchItWarnsAndStillListsAtStart) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_device();
  auto e = env();
  e.watch_hotplug = [] {
    return tl::expected<HotplugWatch, platform::usb::Error>(
        tl::unexpect, platform::usb::Error::make(platform::usb::Error::Kind::NotSupported, "no hotplug here"));
  };
  make(std::move(e));
  auto warn = cap->first("No USB hotplug events");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->target, "marrowby_vi_gui::updater");
  EXPECT_EQ(platform::log::testing::text_field(*warn, "error"), "no hotplug here");
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 1; }));
  EXPECT_TRUE(eventually([&] { return u().hotplug_task.is_finished(); }));
}

// At quit the UI tasks end before the runtime goes: the hotplug listener of a live Updater
// ends with them and its registration leaves the bus, though the Updater still exists.
TEST_F(UpdaterTest, EndingTheUiTasksEndsTheHotplugListenerAndItsRegistration) {
  make();
  auto dev = plug_device();
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 1; }));  // heard through the listener
  EXPECT_EQ(bus->hotplug_watches(), 1u);
  EXPECT_TRUE(ui::end_ui_tasks(loop, 30s));
  EXPECT_TRUE(u().hotplug_task.is_finished());
  EXPECT_EQ(bus->hotplug_watches(), 0u);
  EXPECT_EQ(loop.drain(), 0u);
}

TEST_F(UpdaterTest, AFailedListingKeepsTheLastList) {
  auto dev = plug_device();
  make();
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 1; }));
  bus->fail_listing(platform::usb::Error::make(platform::usb::Error::Kind::Io, "bus gone"));
  act([](Updater& self, Cx& cx) { self.refresh_device_list(cx); });
  loop.drain_until([] { return false; }, 100ms);
  EXPECT_EQ(u().found_devices.size(), 1u);
}

}  // namespace
}  // namespace updater_test
