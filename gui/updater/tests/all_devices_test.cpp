// The all-devices list against simulated devices on the simulated bus and a release bucket on
// the loopback HTTPS server: listing, the per-entry checks, re-listing after USB changes.
#include "marrowby_vi_gui/ui/testing/ui_host.hpp"
#include "all_devices_fixture.hpp"

#include "marrowby_vi_gui/updater/all_devices_view.hpp"

#include <platform/log/testing/capture.hpp>

namespace all_devices_test {
namespace {

using namespace marrowby_vi_gui::ui;

class AllDevicesTest : public ::testing::Test, public marrowby_vi_gui::ui::testing::UiHost, public SimWorld {
 protected:

  // Goes through the factory function, which starts the first listing itself; the view tests
  // construct AllDevices directly instead and get none.
  Entity<AllDevices> make(UpdateChannel channel = UpdateChannel::Stable) {
    return make_all_devices(app, env(), channel, std::nullopt);
  }
  // Callers wrap the result in ASSERT_TRUE, so a list that never settles ends the test before
  // devices[0] is read.
  bool settle(const Entity<AllDevices>& list) {
    return loop.drain_until([&] { return list.read().idle(); });
  }
  template <class F>
  void act(const Entity<AllDevices>& list, F f) {
    list.update([&](AllDevices& a, Context<AllDevices>& cx) { f(a, cx); });
  }
};

TEST_F(AllDevicesTest, ListsEveryDeviceAndChecksEachOnItsChannel) {
  publish(1, 4, 0);
  auto a = plug(1, 2, 0);
  auto b = plug(1, 3, 0);
  auto c = plug(1, 4, 0);
  auto list = make();
  // Already true here although the loop has not turned yet: the listing is marked as begun before
  // the factory function returns.
  EXPECT_TRUE(list.read().listing);
  ASSERT_TRUE(settle(list));
  const auto& devices = list.read().devices;
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].firmware, "1.2.0");
  EXPECT_EQ(devices[2].firmware, "1.4.0");
  ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(devices[0].state));
  // The last release of a plan is the version the device ends up on; releases before it are steps
  // on the way.
  EXPECT_EQ(std::get<UpdateAvailable>(devices[0].state).plan->back().version, "1.4.0");
  EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(devices[1].state));
  EXPECT_EQ(devices[2].state, DeviceEntryState(UpToDate{}));

  Window window(app);
  ViewContext<AllDevices> cx(app, list.downgrade(), window);
  // Renders from the settled list to plain elements, so the words can be checked without a window
  // on screen.
  auto tree = render_all_devices_updates(list.read(), cx);
  EXPECT_TRUE(contains_text(tree, "Version 1.4.0 is available"));
  EXPECT_TRUE(contains_text(tree, "✓ Up to date"));
  EXPECT_TRUE(contains_text(tree, "Firmware 1.3.0"));
  // Counts the entries with an update, not the rows: 1.2.0 and 1.3.0 need one, 1.4.0 does not, so
  // three rows give 2.
  EXPECT_EQ(find_by_id(tree, "update-all")->text, "Update 2 Devices");
  // Each device was opened for its check and closed again.
  for (auto* p : {&a, &b, &c}) {
    EXPECT_GE(p->device->request_count(vi::codes::GET_VERSIONS), 1u);
    EXPECT_EQ(p->host->usb_device()->claimed_interfaces(), 0u);
  }
}

TEST_F(AllDevicesTest, NoDevicePluggedInIsAnEmptyListWithoutError) {
  auto list = make();
  ASSERT_TRUE(settle(list));
  EXPECT_TRUE(list.read().devices.empty());
  EXPECT_FALSE(list.read().error.has_value());
}

TEST_F(AllDevicesTest, AFailedListingIsShownAndAPendingRecheckListsAgainAtOnce) {
  bus->fail_listing(platform::usb::Error::make(platform::usb::Error::Kind::Io, "the bus is gone"));
  auto list = make();
  // Set by hand before the loop turns, so the flag is waiting when the first listing fails. A
  // failed listing has no entries and so no check result that could start the next one; the end of
  // the listing has to do it.
  act(list, [](AllDevices& a, Context<AllDevices>&) { a.recheck_pending = true; });
  // Waiting for generation 2 proves that the second listing took place. It fails as well, which is
  // why the error is still there afterwards.
  ASSERT_TRUE(loop.drain_until([&] { return list.read().generation >= 2 && !list.read().listing; }));
  EXPECT_EQ(list.read().error, "Could not look for devices: the bus is gone");
  EXPECT_TRUE(list.read().devices.empty());
  EXPECT_FALSE(list.read().recheck_pending);
}

TEST_F(AllDevicesTest, AUsbChangeWhileCheckingGivesExactlyOneListingAfterTheLastResult) {
  publish(1, 4, 0);
  auto a = plug(1, 2, 0);
  auto b = plug(1, 3, 0);
  // The delays hold both checks open after the listing has ended, so the USB change below falls in
  // between. They differ so that one result arrives while the other check is still running, and
  // that first result must not start the new listing.
  a.device->set_reply_delay(std::chrono::milliseconds(40));
  b.device->set_reply_delay(std::chrono::milliseconds(80));
  auto list = make();
  ASSERT_TRUE(loop.drain_until([&] { return !list.read().listing; }));
  ASSERT_TRUE(list.read().any_checking());
  auto c = plug(1, 4, 0);
  // Fetches the records as they are now, three against the two entries in the list, and hands them
  // over by hand as a USB change would.
  auto records = run(marrowby_vi_client::transport::usb::list_usb_devices(*usb));
  ASSERT_TRUE(records);
  act(list, [&](AllDevices& x, Context<AllDevices>& cx) { x.sync_with_listing(cx, *records); });
  // During a check the change is only remembered. Listing now would replace the entries whose
  // results are still on their way, so generation stays at 1.
  EXPECT_TRUE(list.read().recheck_pending);
  EXPECT_FALSE(list.read().listing);
  EXPECT_EQ(list.read().generation, 1u);
  // Asked again while checking: still one listing.
  act(list, [](AllDevices& x, Context<AllDevices>& cx) { x.check_again(cx); });
  ASSERT_TRUE(settle(list));
  EXPECT_EQ(list.read().generation, 2u);
  EXPECT_EQ(list.read().devices.size(), 3u);
  EXPECT_FALSE(list.read().recheck_pending);
  // Runs whatever is still queued; a second remembered request would show up here as generation 3.
  loop.drain();
  EXPECT_EQ(list.read().generation, 2u);
}

TEST_F(AllDevicesTest, TheSameDevicesInAnotherOrderAreNoChange) {
  publish(1, 4, 0);
  plug(1, 2, 0);
  plug(1, 3, 0);
  auto list = make();
  ASSERT_TRUE(settle(list));
  // The same two records with their places exchanged. The comparison must not depend on order, or
  // each reordering by the bus would start a new round of checks.
  std::vector<UsbDevice> swapped{list.read().devices[1].usb, list.read().devices[0].usb};
  act(list, [&](AllDevices& x, Context<AllDevices>& cx) { x.sync_with_listing(cx, swapped); });
  EXPECT_FALSE(list.read().listing);
  // No records against two entries is a real change, and since no check is running the listing
  // starts at once.
  act(list, [&](AllDevices& x, Context<AllDevices>& cx) { x.sync_with_listing(cx, {}); });
  EXPECT_TRUE(list.read().listing);
}

TEST_F(AllDevicesTest, ADeviceWithoutAUuidIsKnownByItsPortSoAnotherPortIsAChange) {
  publish(1, 4, 0);
  // The serial number is present but is not a UUID, so it does not serve to identify the device.
  auto p = plug(1, 2, 0, std::string("no uuid here"));
  auto list = make();
  ASSERT_TRUE(settle(list));
  // A copy of the listed record in which only the port differs. With the serial unchanged, the
  // port alone can make this count as another device.
  auto moved = list.read().devices[0].usb;
  moved.port_chain = {7};
  act(list, [&](AllDevices& x, Context<AllDevices>& cx) { x.sync_with_listing(cx, {moved}); });
  EXPECT_TRUE(list.read().listing);
}

TEST_F(AllDevicesTest, AStaleResultIsDroppedButAPendingRecheckStillStarts) {
  publish(1, 4, 0);
  plug(1, 2, 0);
  auto list = make();
  ASSERT_TRUE(settle(list));
  // A copy taken before the late results, so the comparison below covers every entry and its
  // state.
  auto before = list.read().devices;
  // A result of an earlier listing for the same index, and one for an index that is gone.
  act(list, [](AllDevices& x, Context<AllDevices>& cx) {
    // The generation is 1 after one listing, so this result carries 0 and is dropped although
    // index 0 exists.
    x.on_check_result(cx, 0, x.generation - 1, "unknown", tl::unexpected(std::string("late")));
    // The generation is right but the list has one entry, so index 5 has to be tested against the
    // size before it is used.
    x.on_check_result(cx, 5, x.generation, "unknown", tl::unexpected(std::string("late")));
  });
  EXPECT_EQ(list.read().devices, before);
  act(list, [](AllDevices& x, Context<AllDevices>& cx) {
    x.recheck_pending = true;
    // Dropping the result must not skip the step that looks at recheck_pending. If this were the
    // last result to come in, the remembered listing would otherwise never start.
    x.on_check_result(cx, 5, x.generation, "unknown", tl::unexpected(std::string("late")));
  });
  EXPECT_TRUE(list.read().listing);
}

TEST_F(AllDevicesTest, NothingPublishedFailsTheEntryAndWarnsWithTheChannelName) {
  plug(1, 2, 0);
  auto capture = std::make_shared<platform::log::testing::Capture>();
  // Subscribed before the list is made, so a warning from its very first check is caught.
  auto sub = platform::log::add_subscriber(capture);
  // No release is published in this test. Nightly rather than the default shows that the requested
  // channel reaches both the check and the log field.
  auto list = make(UpdateChannel::Nightly);
  ASSERT_TRUE(settle(list));
  EXPECT_EQ(list.read().devices[0].state,
            DeviceEntryState(Failed{"Could not check for updates: Nothing has been published on this channel yet"}));
  auto warn = capture->first("Could not check for firmware updates");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->target, "marrowby_vi_gui::all_devices");
  EXPECT_EQ(platform::log::value_text(*warn->field("channel")), "nightly");
  // The log names the device by its serial number; the first device plugged in a test has number
  // 1.
  EXPECT_EQ(platform::log::value_text(*warn->field("device")), fmt_serial(1));
}

TEST_F(AllDevicesTest, AnUnpluggedDeviceFailsOnlyItsOwnCheck) {
  publish(1, 4, 0);
  auto a = plug(1, 2, 0);
  auto b = plug(1, 4, 0);
  // The device stays on the bus and is listed, but gives no reply. Its check ends in a failure of
  // its own entry, and the second device still gets its result.
  a.device->set_silent(true);
  auto list = make();
  ASSERT_TRUE(settle(list));
  EXPECT_EQ(list.read().devices[0].state, DeviceEntryState(Failed{"Could not check for updates: The device did not answer"}));
  EXPECT_EQ(list.read().devices[1].state, DeviceEntryState(UpToDate{}));
}

TEST_F(AllDevicesTest, ANewerDeviceAndARecoveryUpdateAreShownAsSuch) {
  publish(1, 4, 0);
  nlohmann::ordered_json factory;
  factory["schemaVersion"] = 1;
  factory["version"] = "2.1.0";
  factory["hardwareRevision"] = 3;
  factory["image"] = {{"href", server.url("images/recovery-2.1.0.bin")}, {"sha256", std::string(64, '0')}};
  // The recovery manifest is stored apart from the firmware releases made by publish(). Only the
  // manifest is put on the server, not the image it names, since the test ends with the check and
  // installs nothing.
  server.put("marrowby-vi/factory/manifest.json", factory.dump());
  auto newer = plug(1, 5, 0);
  auto with_old_recovery = plug(1, 4, 0);
  // Recovery 2.0 is behind the published 2.1.0 while the main firmware is current, so this device
  // is offered a recovery update without a plan.
  with_old_recovery.with_state([](vi::DeviceRequests& d) {
    d.recovery_major = 2;
    d.recovery_minor = 0;
  });
  // Recovery 3.0 is ahead of 2.1.0, so no recovery update is offered and the newer main firmware
  // alone decides this entry.
  newer.with_state([](vi::DeviceRequests& d) { d.recovery_minor = 0, d.recovery_major = 3; });
  auto list = make();
  ASSERT_TRUE(settle(list));
  // The version in UpToDate is the channel's release, 1.4.0, not the device's own 1.5.0; it is
  // filled in when the device is ahead of the channel.
  EXPECT_EQ(list.read().devices[0].state, DeviceEntryState(UpToDate{"1.4.0"}));
  auto* recovery = std::get_if<UpdateAvailable>(&list.read().devices[1].state);
  ASSERT_NE(recovery, nullptr);
  EXPECT_FALSE(recovery->plan.has_value());
  EXPECT_EQ(recovery->recovery->version, "2.1.0");
}

TEST_F(AllDevicesTest, CheckAgainAndAChannelChangeWaitWhileUpdatesRun) {
  auto list = make();
  ASSERT_TRUE(settle(list));
  act(list, [](AllDevices& x, Context<AllDevices>& cx) {
    // Only the counter is set, no update really runs; the counter is what both calls go by.
    x.updates_running = 1;
    x.check_again(cx);
    x.set_channel(cx, UpdateChannel::Beta);
  });
  EXPECT_FALSE(list.read().listing);
  // The request is refused, not put off: nothing is remembered, and the channel below keeps its
  // old value too.
  EXPECT_FALSE(list.read().recheck_pending);
  EXPECT_EQ(list.read().channel, UpdateChannel::Stable);
  act(list, [](AllDevices& x, Context<AllDevices>& cx) {
    // With the counter back at 0 the same call takes the new channel and starts a listing in one
    // step.
    x.updates_running = 0;
    x.set_channel(cx, UpdateChannel::Beta);
  });
  EXPECT_EQ(list.read().channel, UpdateChannel::Beta);
  EXPECT_TRUE(list.read().listing);
  ASSERT_TRUE(settle(list));
}

}  // namespace
}  // namespace all_devices_test
