// Updating several devices together: simulated devices on the simulated bus, the images and
// manifests on the loopback HTTPS server.
#include "marrowby_vi_gui/ui/testing/ui_host.hpp"
#include "all_devices_fixture.hpp"

#include "marrowby_vi_gui/updater/all_devices_view.hpp"
#include "marrowby_vi_gui/updater/install_image.hpp"

#include <platform/log/testing/capture.hpp>

#include <set>

namespace all_devices_test {
namespace {

using namespace marrowby_vi_gui::ui;

// Takes a list of devices through whole update runs and checks the states each entry passes
// through, its final state, and what the simulated devices and the log capture counted. A test
// publishes releases and plugs in devices first, then calls checked_list, which waits for the
// check to settle. click renders the view and calls the handler of the element with the given id,
// so a run starts from the same button a user presses. run_to_end then drains the event loop until
// no update is running and returns the recorded states, indexed like the list's devices.
class UpdateAll : public ::testing::Test, public marrowby_vi_gui::ui::testing::UiHost, public SimWorld {
 protected:
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  platform::log::SubscriberHandle sub = platform::log::add_subscriber(capture);

  Entity<AllDevices> checked_list() {
    auto list = make_all_devices(app, env(), UpdateChannel::Stable, std::nullopt);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(loop.drain_until([&] { return list.read().idle(); }));
    return list;
  }
  Element render(const Entity<AllDevices>& list) {
    ViewContext<AllDevices> cx(app, list.downgrade(), window);
    return render_all_devices_updates(list.read(), cx);
  }
  void click(const Entity<AllDevices>& list, std::string_view id) {
    // The tree stays in a local because find_by_id returns a pointer into it.
    auto tree = render(list);
    const Element* b = find_by_id(tree, id);
    ASSERT_NE(b, nullptr) << id;
    b->on_click();
  }
  // Drains until the runs are done, recording every state each entry passed through.
  std::vector<std::vector<DeviceEntryState>> run_to_end(const Entity<AllDevices>& list,
                                                        std::function<void(std::size_t, const DeviceEntryState&)> on_state = {}) {
    // Sized once, so the list must keep its devices and their order for the whole run.
    std::vector<std::vector<DeviceEntryState>> seen(list.read().devices.size());
    auto record = [&] {
      for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& s = list.read().devices[i].state;
        // A notification makes every entry get looked at, so a state equal to the last one
        // recorded is dropped. A state that returns after a different one is recorded again.
        if (seen[i].empty() || !(seen[i].back() == s)) {
          seen[i].push_back(s);
          if (on_state) on_state(i, s);
        }
      }
    };
    auto obs = list.observe(record);
    // Records the starting states before any change is observed. An entry that never changes
    // therefore ends with exactly one state.
    record();
    EXPECT_TRUE(loop.drain_until([&] { return list.read().updates_running == 0; }));
    // Picks up a final state that no notification reported; if there is none, the duplicate check
    // makes this a no-op.
    record();
    return seen;
  }
};

// Looks only at which alternative is held, at any position, and ignores its fields and the order.
template <class S>
bool passed(const std::vector<DeviceEntryState>& states) {
  return std::any_of(states.begin(), states.end(), [](const auto& s) { return std::holds_alternative<S>(s); });
}

TEST_F(UpdateAll, UpdatesTheDevicesWithAnUpdateAtOnceAndCheckAgainFindsAllCurrent) {
  publish(1, 4, 0, 128 * 1024);
  auto a = plug(1, 2, 0);
  auto b = plug(1, 3, 0);
  auto c = plug(1, 4, 0);
  auto list = checked_list();
  EXPECT_EQ(find_by_id(render(list), "update-all")->text, "Update 2 Devices");
  // Each block takes a few milliseconds, so the two writes overlap if they run at once.
  for (auto* p : {&a, &b}) {
    // With a window of 1 the reply delays add up: 128 KiB is 35 blocks of 3840 bytes, so at 5 ms
    // each a write lasts at least 175 ms.
    p->with_state([](vi::DeviceRequests& d) { d.update.window = 1; });
    p->device->set_reply_delay(std::chrono::milliseconds(5));
  }

  click(list, "update-all");
  // Checked before the loop is drained, so both runs must have been counted within the click
  // itself.
  EXPECT_EQ(list.read().updates_running, 2u);
  EXPECT_EQ(list.read().devices[2].state, DeviceEntryState(UpToDate{}));
  EXPECT_TRUE(contains_text(render(list), "Keep the devices plugged in and the app open until every update finishes. "
                                          "Each device restarts after each update."));
  // While they run nothing else starts.
  list.update([](AllDevices& x, Context<AllDevices>& cx) {
    // Both calls must do nothing during a run: listing stays false and the count stays at 2.
    x.check_again(cx);
    x.update_all(cx);
  });
  EXPECT_FALSE(list.read().listing);
  EXPECT_EQ(list.read().updates_running, 2u);

  bool both_writing = false;
  auto seen = run_to_end(list, [&](std::size_t, const DeviceEntryState&) {
    const auto& d = list.read().devices;
    auto writing = [](const DeviceEntryState& s) {
      auto* u = std::get_if<Updating>(&s);
      return u && u->status.stage == updater::InstallStage::Write;
    };
    // Latched, because the overlap only has to be seen once. Both entries are examined on each
    // change, whichever of them changed.
    both_writing = both_writing || (writing(d[0].state) && writing(d[1].state));
  });
  for (std::size_t i : {0u, 1u}) {
    EXPECT_TRUE(passed<Updating>(seen[i]));
    EXPECT_TRUE(passed<Restarting>(seen[i]));
    EXPECT_TRUE(passed<Finishing>(seen[i]));
    EXPECT_EQ(list.read().devices[i].state, DeviceEntryState(Updated{{"1.4.0", std::nullopt}}));
    EXPECT_EQ(list.read().devices[i].firmware, "1.4.0");
  }
  EXPECT_TRUE(both_writing);
  // The third device was already at 1.4.0, so its starting state is the only one recorded.
  EXPECT_EQ(seen[2].size(), 1u);
  EXPECT_EQ(a.host->restarts(), 1u);
  EXPECT_EQ(b.host->restarts(), 1u);
  EXPECT_EQ(c.host->restarts(), 0u);
  EXPECT_EQ(capture->count("Firmware updates installed"), 2u);
  auto spans = capture->spans_ended();
  EXPECT_EQ(std::count_if(spans.begin(), spans.end(), [](const auto& s) { return s.name == "firmware_update"; }), 2);
  auto tree = render(list);
  EXPECT_TRUE(contains_text(tree, "✓ Updated to 1.4.0"));

  click(list, "check-all");
  // Generation 2 marks the second check; idle alone could be satisfied by the result of the first.
  ASSERT_TRUE(loop.drain_until([&] { return list.read().idle() && list.read().generation == 2; }));
  for (const auto& e : list.read().devices) EXPECT_EQ(e.state, DeviceEntryState(UpToDate{}));
}

TEST_F(UpdateAll, ADeviceUnpluggedMidWriteFailsAloneWhileTheOtherFinishes) {
  publish(1, 4, 0, 128 * 1024);
  auto a = plug(1, 2, 0);
  auto b = plug(1, 3, 0);
  auto list = checked_list();
  // A's cable is pulled as its 9th block (of 35) arrives.
  a.with_state([](vi::DeviceRequests& d) { d.unplug_at_block(8 * updater::UPDATE_BLOCK_SIZE); });
  click(list, "update-all");
  auto seen = run_to_end(list);
  ASSERT_FALSE(a.host->usb_device()->attached());
  EXPECT_TRUE(passed<Updating>(seen[0]));
  // The blocks at offsets 0 to 7 times the block size were written; the ninth, which triggered the
  // unplugging, is not counted.
  EXPECT_EQ(a.with_state([](vi::DeviceRequests& d) { return d.update.blocks_written; }), 8u);
  auto* failed = std::get_if<Failed>(&list.read().devices[0].state);
  ASSERT_NE(failed, nullptr);
  // rfind with position 0 is a starts-with test; the rest of the message depends on how the loss
  // was noticed.
  EXPECT_EQ(failed->message.rfind("Update failed: ", 0), 0u) << failed->message;
  EXPECT_EQ(list.read().devices[1].state, DeviceEntryState(Updated{{"1.4.0", std::nullopt}}));
  auto error = capture->first("Firmware update failed");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->level, platform::log::Level::Error);
  // The page and the log must give the same error, the page adding only its prefix.
  EXPECT_EQ("Update failed: " + platform::log::value_text(*error->field("error")), failed->message);
  EXPECT_TRUE(contains_text(render(list), "✗ " + failed->message));
}

TEST_F(UpdateAll, APlanOfTwoReleasesStepsThroughBothAndThenItsRecoveryFirmware) {
  publish(1, 3, 0, 16 * 1024, "marrowby-vi/bridge-1.3.0.json");
  // 1.4.0 requires 1.3.0 and names its manifest as the bridge, so a device at 1.2.0 gets a plan of
  // two releases.
  publish(1, 4, 0, 16 * 1024, "marrowby-vi/manifest.json", "1.3.0", "marrowby-vi/bridge-1.3.0.json");
  publish_recovery("2.1.0");
  auto a = plug(1, 2, 0);
  auto list = checked_list();
  auto* available = std::get_if<UpdateAvailable>(&list.read().devices[0].state);
  ASSERT_NE(available, nullptr);
  ASSERT_EQ(available->plan->size(), 2u);
  click(list, "update-all");
  auto seen = run_to_end(list);
  // A set, because each step reports many Updating states that differ only in progress. It proves
  // which steps ran, not their order.
  std::set<std::string> labels;
  for (const auto& s : seen[0]) {
    if (auto* u = std::get_if<Updating>(&s)) labels.insert(u->to + " " + std::to_string(u->step) + "/" + std::to_string(u->steps));
  }
  EXPECT_EQ(labels, (std::set<std::string>{"1.3.0 1/2", "1.4.0 2/2", "recovery firmware 2.1.0 1/1"}));
  EXPECT_TRUE(passed<Restarting>(seen[0]));
  // One restart for each firmware release and none for the recovery firmware.
  EXPECT_EQ(a.host->restarts(), 2u);
  EXPECT_EQ(list.read().devices[0].state, DeviceEntryState(Updated{{"1.4.0", "2.1.0"}}));
  EXPECT_TRUE(contains_text(render(list), "✓ Updated to 1.4.0, and its recovery firmware to 2.1.0"));
}

TEST_F(UpdateAll, ARecoveryOnlyEntryWritesOnlyItsRecoveryFirmware) {
  publish(1, 4, 0);
  publish_recovery("2.1.0");
  // Already at the published 1.4.0, so only the recovery firmware is left to write.
  auto a = plug(1, 4, 0);
  auto list = checked_list();
  click(list, "update-all");
  auto seen = run_to_end(list);
  EXPECT_TRUE(passed<Updating>(seen[0]));
  EXPECT_FALSE(passed<Restarting>(seen[0]));
  EXPECT_EQ(a.host->restarts(), 0u);
  EXPECT_EQ(list.read().devices[0].state, DeviceEntryState(Updated{{std::nullopt, "2.1.0"}}));
}

TEST_F(UpdateAll, ARecoveryFailureAfterTheFirmwareFailsTheRunWithBothFacts) {
  publish(1, 4, 0);
  publish_recovery("2.1.0");
  // Only the recovery image is missing from the server, so the firmware step succeeds first and
  // the message has to report both results.
  server.fault("images/recovery-2.1.0.bin", testkit::Fault::NotFound);
  plug(1, 2, 0);
  auto list = checked_list();
  click(list, "update-all");
  run_to_end(list);
  auto* failed = std::get_if<Failed>(&list.read().devices[0].state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message.rfind("Update failed: Updated to 1.4.0, but could not update its recovery firmware: ", 0), 0u)
      << failed->message;
}

TEST_F(UpdateAll, ADeviceThatRollsBackFailsWithTheVersionItStillRuns) {
  publish(1, 4, 0);
  auto a = plug(1, 2, 0);
  // The device accepts the image but does not boot it, so it comes back from the restart still
  // reporting 1.2.0.
  a.with_state([](vi::DeviceRequests& d) { d.update.boot_accepted_image = false; });
  auto list = checked_list();
  click(list, "update-all");
  run_to_end(list);
  EXPECT_EQ(list.read().devices[0].state,
            DeviceEntryState(Failed{"Update failed: The device still runs 1.2.0 after installing 1.4.0, so that update "
                                    "did not take."}));
}

}  // namespace
}  // namespace all_devices_test
