// Firmware runs across the device's restarts, the recovery and bootloader updates, the guards
// that keep a second run from starting, and the quit guard. The steps are the fixture's fakes;
// the restarts, returns and identifications are the simulated device's.
#include "updater_fixture.hpp"

namespace updater_test {
namespace {

namespace codes = testkit::vehicle_interface::codes;

class UpdaterRunTest : public UpdaterTest {
 protected:
  // A device on 1.0.0 and a plan 1.1.0 -> 1.2.0 -> 2.0.0 on the stable channel.
  PluggedDevice plug_for_three_steps(VehicleInterfaceUsb usb_config = {}) {
    auto d = plug_device(std::move(usb_config));
    set_version(d, "1.0.0");
    server.put(kStable, manifest("2.0.0", "1.2.0", server.url("b/1.2.0.json")));
    server.put("b/1.2.0.json", manifest("1.2.0", "1.1.0", server.url("b/1.1.0.json")));
    server.put("b/1.1.0.json", manifest("1.1.0"));
    return d;
  }
  void connect_and_wait_for_plan() {
    act([](Updater& self, Cx& cx) { self.connect(true, cx); });
    ASSERT_TRUE(wait_status<S::UpdateAvailable>()) << status_text();
  }
  void start_update() {
    act([](Updater& self, Cx& cx) {
      auto plan = self.status.get_if<S::UpdateAvailable>()->releases;
      self.start_plan_step(std::move(plan), 0, cx);
    });
  }
  const PendingUpdate::Firmware* run() const {
    return u().pending_update ? u().pending_update->firmware() : nullptr;
  }
};

TEST_F(UpdaterRunTest, AThreeStepRunGoesOnByItselfAfterEachRestartThenUpdatesTheRecoveryFirmware) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_for_three_steps();
  installs_on = &dev;
  make();
  connect_and_wait_for_plan();
  EXPECT_EQ(status_text(), "UpdateAvailable([1.1.0, 1.2.0, 2.0.0])");
  start_update();
  ASSERT_TRUE(run());
  EXPECT_EQ(*run(), (PendingUpdate::Firmware{"2.0.0", "1.1.0", 1, 3}));
  ASSERT_TRUE(wait_status<S::Updated>()) << status_text();
  EXPECT_EQ(u().status.get_if<S::Updated>()->outcome, (UpdateOutcome{"2.0.0", "1.1.0"}));
  EXPECT_EQ(installed, (std::vector<std::string>{"1.1.0", "1.2.0", "2.0.0"}));
  EXPECT_EQ(confirm_runs.load(), 3);
  EXPECT_EQ(dev.host->restarts(), 3u);
  ASSERT_EQ(recovery_targets.size(), 1u);
  EXPECT_EQ(recovery_targets[0], RecoveryTarget(RecoveryTarget::AfterFirmware{"2.0.0"}));
  EXPECT_FALSE(u().pending_update);
  // Disconnected after its update, so other apps can use it.
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
  EXPECT_EQ(cap->count("Device disconnected after its update"), 1u);

  // One firmware_update span per step, with its place in the run.
  std::vector<std::string> steps;
  for (const auto& span : cap->spans_ended()) {
    if (span.name != "firmware_update") continue;
    EXPECT_EQ(span.target, "marrowby_vi_gui::updater");
    EXPECT_EQ(platform::log::value_text(*span.field("device")), kSerialA);
    steps.push_back(fmt::format("{}->{} {}/{}", platform::log::value_text(*span.field("from")),
                                platform::log::value_text(*span.field("to")), platform::log::value_text(*span.field("step")),
                                platform::log::value_text(*span.field("total"))));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"1.0.0->1.1.0 1/3", "1.1.0->1.2.0 2/3", "1.2.0->2.0.0 3/3"}));
  const auto ended = cap->spans_ended();
  auto recovery = std::find_if(ended.begin(), ended.end(), [](const auto& s) { return s.name == "recovery_update"; });
  ASSERT_NE(recovery, ended.end());
  EXPECT_EQ(platform::log::value_text(*recovery->field("from")), "Version(1.0.0)");
  ASSERT_TRUE(recovery->field("to"));
  EXPECT_EQ(platform::log::value_text(*recovery->field("to")), "1.1.0");
}

TEST_F(UpdaterRunTest, ADeviceThatStillRunsTheOldFirmwareEndsTheRun) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_for_three_steps();
  make();  // the fake installs nowhere: the device comes back on 1.0.0
  connect_and_wait_for_plan();
  start_update();
  ASSERT_TRUE(wait_status<S::Failed>()) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message,
            "The device still runs 1.0.0 after installing 1.1.0, so that update did not take.");
  EXPECT_FALSE(u().pending_update);
  auto e = cap->first("A firmware update didn't take");
  ASSERT_TRUE(e);
  EXPECT_EQ(platform::log::testing::text_field(*e, "running"), "1.0.0");
  EXPECT_EQ(platform::log::testing::text_field(*e, "installed"), "1.1.0");
}

TEST_F(UpdaterRunTest, AFailedStepAndAFailedConfirmationShowTheirTexts) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_for_three_steps();
  installs_on = &dev;
  firmware_error = "The downloaded firmware is corrupt (SHA-256 mismatch)";
  make();
  connect_and_wait_for_plan();
  start_update();
  ASSERT_TRUE(wait_status<S::Failed>()) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message, "Update failed: The downloaded firmware is corrupt (SHA-256 mismatch)");
  EXPECT_FALSE(u().pending_update);
  EXPECT_TRUE(u().client);  // the step gave it back; Retry checks again

  firmware_error.reset();
  confirm_outcome = ConfirmOutcome{ConfirmOutcome::TimedOut{}};
  act([](Updater& self, Cx& cx) { self.retry_device(cx); });
  ASSERT_TRUE(wait_status<S::UpdateAvailable>());
  start_update();
  ASSERT_TRUE(wait_for([&] { return u().status.is<S::Failed>() && confirm_runs.load() == 1; })) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message,
            "1.1.0 did not finish installing in time. If it restarts now, it goes back to the firmware it had.");
  EXPECT_EQ(cap->count("A firmware update didn't confirm"), 1u);
}

TEST_F(UpdaterRunTest, ASecondStartWhileAStepRunsDoesNothing) {
  auto dev = plug_for_three_steps();
  firmware_gate = std::make_shared<Gate>();
  make();
  connect_and_wait_for_plan();
  auto plan = u().status.get_if<S::UpdateAvailable>()->releases;
  start_update();
  ASSERT_TRUE(wait_status<S::Writing>());
  act([&](Updater& self, Cx& cx) { self.start_plan_step(plan, 0, cx); });  // the double click
  EXPECT_TRUE(u().status.is<S::Writing>());
  ASSERT_TRUE(run());
  EXPECT_EQ(run()->current, "1.1.0");
  firmware_gate->open();
  ASSERT_TRUE(wait_for([&] { return connection_was<DeviceConnection::WaitingForRestart>(); }));
  EXPECT_EQ(firmware_runs.load(), 1);
}

TEST_F(UpdaterRunTest, StartingWithoutTheClientFailsAndAnEmptyPlanOrABusyClientDoesNothing) {
  auto dev = plug_for_three_steps();
  make();
  connect_and_wait_for_plan();
  auto plan = u().status.get_if<S::UpdateAvailable>()->releases;
  act([](Updater& self, Cx& cx) { self.start_plan_step({}, 0, cx); });
  EXPECT_TRUE(u().status.is<S::UpdateAvailable>());
  act([&](Updater& self, Cx& cx) {
    self.busy = true;
    self.start_plan_step(plan, 0, cx);
  });
  EXPECT_TRUE(u().status.is<S::UpdateAvailable>());
  EXPECT_FALSE(u().pending_update);
  act([&](Updater& self, Cx& cx) {
    self.busy = false;
    self.client.reset();
    self.pending_update = PendingUpdate::Firmware{"2.0.0", "1.1.0", 1, 3};
    self.start_plan_step(plan, 0, cx);
  });
  EXPECT_EQ(status_text(), "Failed(\"Device disconnected\")");
  EXPECT_FALSE(u().pending_update);
  EXPECT_EQ(firmware_runs.load(), 0);
}

TEST_F(UpdaterRunTest, UnplugDuringAWriteKeepsTheStatusAndQuitIsRefusedUntilTheStepEnds) {
  auto dev = plug_for_three_steps();
  firmware_gate = std::make_shared<Gate>();
  firmware_error = "Device disconnected";
  make();
  connect_and_wait_for_plan();
  start_update();
  ASSERT_TRUE(wait_status<S::Writing>());
  EXPECT_FALSE(u().confirm_close(&window));
  ASSERT_TRUE(window.state().read().dialog);
  EXPECT_EQ(window.state().read().dialog->title, "An update is in progress");
  EXPECT_FALSE(u().can_switch_device());

  dev.host->unplug();
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>(); }));
  EXPECT_TRUE(u().status.is<S::Writing>());
  EXPECT_FALSE(u().confirm_close(nullptr));

  firmware_gate->open();
  // The failure stays in view as why the device is not connected.
  ASSERT_TRUE(wait_for([&] { return !u().pending_update && !is_busy_status(u().status); })) << status_text();
  EXPECT_EQ(not_connected_message(), "Update failed: Device disconnected. Plug it back in, then connect to try again.");
  EXPECT_TRUE(u().confirm_close(nullptr));
  EXPECT_TRUE(u().can_switch_device());
}

TEST_F(UpdaterRunTest, DuringTheRestartWaitOnlyTheSameDeviceIsReconnected) {
  auto a = plug_for_three_steps(SimDevices::at({1}, kSerialA));
  installs_on = &a;
  make();
  connect_and_wait_for_plan();
  auto b = plug_device(SimDevices::at({2}, kSerialB));
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 2; }));
  // A stays away after its restart until the test plugs it back, so B can come and go first.
  a.host->set_hang_on_restart(true);
  act([](Updater& self, Cx&) { self.config.restart_wait = 400ms; });
  // The step: hold the restart until B has come and gone and come again.
  firmware_gate = std::make_shared<Gate>();
  start_update();
  ASSERT_TRUE(wait_status<S::Writing>());
  firmware_gate->open();
  ASSERT_TRUE(wait_for([&] { return a.host->restarts() == 1; }));
  b.host->unplug();
  b.host->plug_back();
  // B's arrival is no return of A: the wait goes on to its end, then the run fails with Retry.
  ASSERT_TRUE(wait_status<S::Failed>()) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message,
            "The device has not come back from its restart into 1.1.0. Check that it is plugged in, then choose Retry.");
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
  ASSERT_TRUE(run());
  EXPECT_EQ(run()->current, "1.1.0");
  EXPECT_EQ(b.device->request_count(codes::GET_VERSIONS), 0u);
  // A comes back: the run goes on with A alone.
  a.host->set_hang_on_restart(false);
  a.host->plug_back();
  ASSERT_TRUE(wait_for([&] { return installed.size() == 2; })) << status_text();
  EXPECT_EQ(a.device->request_count(codes::GET_VERSIONS), 2u);
  EXPECT_EQ(b.device->request_count(codes::GET_VERSIONS), 0u);
}

TEST_F(UpdaterRunTest, AReplugDuringTheRestartWaitReconnectsTheDeviceAtOnce) {
  auto dev = plug_device();
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  act([](Updater& self, Cx& cx) {
    self.config.restart_wait = 24h;  // only the arrival can bring it back
    self.restart_and_reconnect(cx);
  });
  EXPECT_TRUE(u().connection.is<DeviceConnection::WaitingForRestart>());
  EXPECT_TRUE(u().status.is<S::Idle>());
  ASSERT_TRUE(wait_status<S::UpToDate>()) << status_text();
  EXPECT_EQ(dev.host->restarts(), 1u);
  EXPECT_EQ(dev.device->request_count(codes::GET_VERSIONS), 2u);
}

TEST_F(UpdaterRunTest, ADeviceThatDoesNotComeBackIsLookedForOnceTheWaitEnds) {
  auto dev = plug_device();
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  dev.host->unplug();
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>(); }));
  act([](Updater& self, Cx& cx) {
    self.config.restart_wait = 400ms;
    self.await_device_return(cx);
  });
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>(); }));
  EXPECT_EQ(not_connected_message(), "No vehicle interface found. Check the USB cable and try again.");
}

TEST_F(UpdaterRunTest, AnEarlierRestartWaitsTimerDoesNothing) {
  auto dev = plug_device();
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  auto disconnect = [&] {
    act([](Updater& self, Cx& cx) { self.disconnect(cx); });
    ASSERT_TRUE(eventually([&] { return dev.host->usb_device()->claimed_interfaces() == 0; }));
  };
  disconnect();
  act([](Updater& self, Cx& cx) {
    self.await_device_return(cx);
    self.on_restart_wait_elapsed(self.restart_generation, cx);  // a timer of this wait...
  });
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::Connected>(); }));
  disconnect();
  act([](Updater& self, Cx& cx) {
    self.await_device_return(cx);
    self.on_restart_wait_elapsed(self.restart_generation - 1, cx);  // ...and one of the last
  });
  EXPECT_TRUE(u().connection.is<DeviceConnection::WaitingForRestart>());
}

TEST_F(UpdaterRunTest, AConfirmationThatArrivesAfterTheDeviceLeftWaitsForItsReturn) {
  auto dev = plug_for_three_steps();
  installs_on = &dev;
  confirm_gate = std::make_shared<Gate>();
  make();
  connect_and_wait_for_plan();
  start_update();
  ASSERT_TRUE(wait_for([&] { return u().status == UpdateStatus(S::Finishing{5}); })) << status_text();
  dev.host->unplug();
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>(); }));
  EXPECT_TRUE(u().status.is<S::Finishing>());  // busy: kept
  const auto waits_before = std::count(connections.begin(), connections.end(),
                                       DeviceConnection(DeviceConnection::WaitingForRestart{}).value.index());
  confirm_gate->open();
  // It waits for the device's return.
  ASSERT_TRUE(wait_for([&] {
    return std::count(connections.begin(), connections.end(),
                      DeviceConnection(DeviceConnection::WaitingForRestart{}).value.index()) > waits_before;
  })) << status_text();
  EXPECT_TRUE(u().status.is<S::Idle>());
  ASSERT_TRUE(run());
  EXPECT_EQ(run()->current, "1.1.0");
  // Its return resumes the run: confirmed again at once, then the next step.
  confirm_gate.reset();
  dev.host->plug_back();
  ASSERT_TRUE(wait_for([&] { return installed.size() == 2; })) << status_text();
}

TEST_F(UpdaterRunTest, ACheckWhileARunIsPendingDoesNothingButThePlansOwnContinuation) {
  auto dev = plug_for_three_steps();
  make();
  connect_and_wait_for_plan();
  act([](Updater& self, Cx& cx) {
    self.pending_update = PendingUpdate::Firmware{"2.0.0", "1.1.0", 1, 3};
    self.check_for_updates(cx);
  });
  EXPECT_TRUE(u().status.is<S::UpdateAvailable>());
  act([](Updater& self, Cx& cx) {
    self.pending_update.reset();
    self.status = S::Writing{0.3f};
    self.check_for_updates(cx);
  });
  EXPECT_TRUE(u().status.is<S::Writing>());
}

TEST_F(UpdaterRunTest, TheBootloaderUpdateRunsOnceRemembersTheBoardOnFailureAndReconnectsOnSuccess) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_device();
  bootloader_gate = std::make_shared<Gate>();
  bootloader_error = "The board did not answer in boot mode";
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  const MacAddress mac{{0x24, 0x6F, 0x28, 0x1A, 0x2B, 0x3C}};
  act([&](Updater& self, Cx& cx) { self.start_bootloader_update(mac, cx); });
  EXPECT_TRUE(u().connection.is<DeviceConnection::WaitingForRestart>());
  ASSERT_TRUE(wait_for([&] { return u().status == UpdateStatus(S::Bootloader{BootloaderStep::Writing{1, 4}}); }));
  act([&](Updater& self, Cx& cx) { self.start_bootloader_update(mac, cx); });  // the double click
  EXPECT_FALSE(u().confirm_close(nullptr));
  bootloader_gate->open();
  ASSERT_TRUE(wait_status<S::Failed>()) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message, "Bootloader update failed: The board did not answer in boot mode");
  EXPECT_EQ(u().bootloader_retry, mac);
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
  EXPECT_EQ(bootloader_runs.load(), 1);
  auto span = cap->spans_ended();
  auto it = std::find_if(span.begin(), span.end(), [](const auto& s) { return s.name == "bootloader_update"; });
  ASSERT_NE(it, span.end());
  EXPECT_EQ(platform::log::value_text(*it->field("device")), kSerialA);
  EXPECT_EQ(platform::log::value_text(*it->field("from_boot_mode")), "false");

  // Retry without a boot port found: the remembered board is forgotten and the device reconnected.
  bootloader_error.reset();
  act([](Updater& self, Cx& cx) { self.retry_device(cx); });
  EXPECT_FALSE(u().bootloader_retry);
  ASSERT_TRUE(wait_status<S::UpToDate>()) << status_text();

  // A bootloader update that succeeds reconnects by itself.
  bootloader_gate.reset();
  act([&](Updater& self, Cx& cx) { self.start_bootloader_update(mac, cx); });
  ASSERT_TRUE(wait_for([&] { return bootloader_runs.load() == 2 && u().status.is<S::UpToDate>(); })) << status_text();
}

TEST_F(UpdaterRunTest, ARecoveryUpdateWithoutAUsableDeviceEndsAtOnce) {
  make();
  marrowby_vi_releases::factory::RecoveryRelease release;
  release.version = "1.1.0";
  act([&](Updater& self, Cx& cx) { self.update_recovery_firmware(RecoveryTarget::Release{release}, cx); });
  EXPECT_EQ(status_text(), "Failed(\"Device disconnected\")");
  act([&](Updater& self, Cx& cx) { self.update_recovery_firmware(RecoveryTarget::AfterFirmware{"2.0.0"}, cx); });
  EXPECT_EQ(u().status, UpdateStatus(S::Updated{{"2.0.0", std::nullopt}}));
  act([&](Updater& self, Cx& cx) {
    self.busy = true;
    self.status = S::Idle{};
    self.update_recovery_firmware(RecoveryTarget::Release{release}, cx);
  });
  EXPECT_TRUE(u().status.is<S::Idle>());
  EXPECT_EQ(recovery_runs.load(), 0);
}

TEST_F(UpdaterRunTest, IdentifyLendsTheClientOnceAndDisconnectLetsTheDeviceGo) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_device();
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  act([](Updater& self, Cx& cx) {
    self.identify(cx);
    EXPECT_TRUE(self.busy);
    EXPECT_FALSE(self.can_switch_device());
    self.identify(cx);  // refused while the first runs
  });
  ASSERT_TRUE(wait_for([&] { return !u().busy; }));
  EXPECT_TRUE(u().client);
  EXPECT_EQ(dev.device->request_count(codes::IDENTIFY), 1u);
  EXPECT_EQ(dev.with_state([](vi::DeviceRequests& s) { return s.identify_argument; }), 10);

  act([](Updater& self, Cx& cx) { self.on_disconnect_clicked(cx); });
  auto disconnected = cap->first("Device disconnected");
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(disconnected->target, "marrowby_vi_gui::updater");
  EXPECT_EQ(cap->count("Could not identify the device"), 0u);
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
  EXPECT_EQ(not_connected_message(), std::nullopt);
  EXPECT_TRUE(u().status.is<S::Idle>());
  EXPECT_FALSE(u().client);
  EXPECT_TRUE(eventually([&] { return dev.host->usb_device()->claimed_interfaces() == 0; }));
}

}  // namespace
}  // namespace updater_test
