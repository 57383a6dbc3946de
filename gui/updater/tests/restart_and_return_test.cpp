// Finding, opening and restarting a device of the list on the simulated bus.
#include "all_devices_fixture.hpp"

namespace all_devices_test {
namespace {

using marrowby_vi_client::transport::usb::usb_device_key;

class RestartAndReturn : public ::testing::Test, public SimWorld {
 public:
  RestartConfig config = quick_config();
  std::unique_ptr<platform::usb::HotplugRegistration> watch;
  DeviceKey key_of(const Plugged& p) { return usb_device_key(UsbDevice(p.host->usb_device()->info())); }
};

TEST_F(RestartAndReturn, FindsOnlyTheDeviceOfItsKey) {
  auto a = plug(1, 2, 0);
  auto key = key_of(a);
  EXPECT_EQ(run(find_device(*usb, key)).kind, FindResult::Kind::Found);
  a.host->unplug();
  EXPECT_EQ(run(find_device(*usb, key)).kind, FindResult::Kind::NotFound);
  bus->fail_listing(platform::usb::Error::make(platform::usb::Error::Kind::Io, "the bus is gone"));
  auto failed = run(find_device(*usb, key));
  EXPECT_EQ(failed.kind, FindResult::Kind::ListingFailed);
  EXPECT_EQ(failed.error, "the bus is gone");
}

TEST_F(RestartAndReturn, OpensAndIdentifiesTheDevice) {
  auto a = plug(1, 3, 7);
  a.with_state([](vi::DeviceRequests& d) {
    d.recovery_major = 2;
    d.recovery_minor = 1;
    d.recovery_patch = 0;
  });
  plug(1, 2, 0);
  auto opened = run(open_and_identify(*usb, key_of(a), config));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->firmware.version, "1.3.7");
  EXPECT_EQ(opened->firmware.hardware_revision, 3);
  EXPECT_EQ(opened->recovery_firmware, marrowby_vi_releases::factory::RecoveryFirmwareState::installed("2.1.0"));
  EXPECT_EQ(opened->usb.serial_number, a.host->usb_device()->info().serial_number);
  EXPECT_TRUE(opened->client);
}

TEST_F(RestartAndReturn, AnUnlistedDeviceIsUnpluggedAtOnce) {
  auto a = plug(1, 2, 0);
  auto key = key_of(a);
  a.host->unplug();
  config.identify_limit = std::chrono::hours(24);  // a wait for it would hang the test
  auto opened = run(open_and_identify(*usb, key, config));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The device was unplugged");
}

TEST_F(RestartAndReturn, ASilentDeviceDidNotAnswerWithinTheLimit) {
  auto a = plug(1, 2, 0);
  a.device->set_silent(true);
  auto opened = run(open_and_identify(*usb, key_of(a), config));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The device did not answer");
}

TEST_F(RestartAndReturn, RestartsWaitsForTheReturnAndOpensTheDeviceAgain) {
  auto a = plug(1, 2, 0);
  auto key = key_of(a);
  auto first = run(open_and_identify(*usb, key, config));
  ASSERT_TRUE(first);
  auto instance = first->usb.instance_id;
  auto back = run(restart_and_wait(std::move(first->client), *usb, key, config));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(a.host->restarts(), 1u);
  EXPECT_NE(back->usb.instance_id, instance);
  EXPECT_EQ(back->firmware.version, "1.2.0");
  EXPECT_EQ(a.device->request_count(vi::codes::RESTART), 1u);
}

struct RestartFault {
  const char* name;
  std::function<void(RestartAndReturn&, Plugged&)> arrange;
  std::string error;
};

class RestartFaults : public RestartAndReturn, public ::testing::WithParamInterface<RestartFault> {};

TEST_P(RestartFaults, FailAtTheDeadlineWithTheirText) {
  auto a = plug(1, 2, 0);
  auto key = key_of(a);
  auto first = run(open_and_identify(*usb, key, config));
  ASSERT_TRUE(first);
  config.restart_window = std::chrono::milliseconds(400);
  config.identify_limit = std::chrono::milliseconds(100);
  GetParam().arrange(*this, a);
  auto started = std::chrono::steady_clock::now();
  auto back = run(restart_and_wait(std::move(first->client), *usb, key, config));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), GetParam().error);
  EXPECT_GE(std::chrono::steady_clock::now() - started, config.restart_window);
}

INSTANTIATE_TEST_SUITE_P(
    Restart, RestartFaults,
    ::testing::Values(
        // Refused, it never leaves the bus.
        RestartFault{"never_seen_missing",
                     [](RestartAndReturn&, Plugged& p) {
                       p.with_state([](vi::DeviceRequests& d) {
                         d.script(vi::codes::RESTART, vi::ScriptedAnswer::refuse(vi::status::INVALID_REQUEST));
                       });
                     },
                     "The device did not restart"},
        // It goes to its boot mode and stays away.
        RestartFault{"never_back",
                     [](RestartAndReturn&, Plugged& p) {
                       p.device->on(vi::codes::RESTART, [](vi::SimulatedVehicleInterface&, const vi::Request&) {
                         return vi::Reply::ok().then([](vi::SimulatedVehicleInterface& d) { d.restart_into_boot(); });
                       });
                     },
                     "The device did not come back after restarting"},
        // It comes back but answers nothing.
        RestartFault{"back_but_silent",
                     [](RestartAndReturn& t, Plugged& p) {
                       auto device = p.device;
                       t.watch = *t.bus->watch_hotplug([device](platform::usb::HotplugNotice n) {
                         if (n.kind == platform::usb::HotplugNotice::Kind::Left) device->set_silent(true);
                       });
                     },
                     "The device did not come back after restarting: The device did not answer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReturnedVersion, ComparesTheReleaseVersionTheDeviceCanReport) {
  struct Case {
    const char* running;
    const char* installed;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"1.4.0", "1.4.0", std::nullopt},
      {"1.4.0", "1.4.0-rc.1", std::nullopt},
      {"1.4.0", "1.4.0+build.7", std::nullopt},
      {"1.3.0", "1.4.0", "The device still runs 1.3.0 after installing 1.4.0, so that update did not take."},
      {"1.3.0", "1.4.0-rc.1",
       "The device still runs 1.3.0 after installing 1.4.0-rc.1, so that update did not take."},
      // A release published with fewer parts takes as on the device page.
      {"1.4.0", "1.4", std::nullopt},
      {"1.3.0", "1.4", "The device still runs 1.3.0 after installing 1.4, so that update did not take."},
  };
  for (const auto& c : cases) EXPECT_EQ(returned_version_error(c.running, c.installed), c.error) << c.installed;
}

}  // namespace
}  // namespace all_devices_test
