// The firmware check against the HTTPS fixture server as the release bucket, and the channel.
#include "updater_fixture.hpp"

#include <fstream>

namespace updater_test {
namespace {

// One row of the table below. The arrange step runs once the device is plugged in but before the
// Updater exists, so it can change both what the server publishes and what the device reports, and
// the first check already sees it.
struct CheckCase {
  std::string name;
  std::function<void(UpdaterTest&, PluggedDevice&)> arrange;
  std::string status;  // the status's log form
  std::string event;   // the event logged
};

class FirmwareCheck : public UpdaterTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FirmwareCheck, EndsInItsStatusWithItsEvent) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_device();
  GetParam().arrange(*this, dev);
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  // A connection alone is not enough: the status can still be Idle before the check starts or
  // Checking while it runs. Waiting for neither leaves just the check's result.
  ASSERT_TRUE(wait_for([&] { return u().connected() && !u().status.is<S::Checking>() && !u().status.is<S::Idle>(); }))
      << status_text();
  EXPECT_EQ(status_text(), GetParam().status);
  auto e = cap->first(GetParam().event);
  // Stops here if the event is missing, because the lines below dereference it.
  ASSERT_TRUE(e) << GetParam().event;
  EXPECT_EQ(e->target, "marrowby_vi_gui::updater");
  // These fields are the same for every row, so a refused or failed check must name its channel
  // and the running firmware just as a good one does.
  EXPECT_EQ(platform::log::testing::text_field(*e, "channel"), "stable");
  EXPECT_EQ(platform::log::testing::text_field(*e, "firmware"), "1.4.2");
}

// The device runs 1.4.2, so a channel at 1.3.0 leaves it up to date and never offers a downgrade.
// In the manifest calls, a fourth argument of 4 brings the hardware refusal, while 3 there with a
// fifth argument of 2 brings the one about a newer app.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareCheck,
    ::testing::Values(
        CheckCase{"UpToDate", [](UpdaterTest&, PluggedDevice&) {}, "UpToDate(latest: none, recovery: none)",
                  "Firmware up to date"},
        CheckCase{"AheadOfTheChannel", [](UpdaterTest& t, PluggedDevice&) { t.server.put(kStable, manifest("1.3.0")); },
                  "UpToDate(latest: 1.3.0, recovery: none)", "Firmware up to date"},
        CheckCase{"WithARecoveryRelease",
                  [](UpdaterTest& t, PluggedDevice&) { t.server.put(kFactory, factory_manifest("1.1.0")); },
                  "UpToDate(latest: none, recovery: 1.1.0)", "Firmware up to date"},
        CheckCase{"AvailableThroughABridge",
                  [](UpdaterTest& t, PluggedDevice&) {
                    // 2.0.0 can't be reached straight from 1.4.2: its manifest asks for 1.5.0
                    // first and links to that release's own manifest. The check has to follow the
                    // link, and the plan then lists both releases in the order they are installed.
                    t.server.put(kStable, manifest("2.0.0", "1.5.0", t.server.url("bridges/1.5.0.json")));
                    t.server.put("bridges/1.5.0.json", manifest("1.5.0"));
                  },
                  "UpdateAvailable([1.5.0, 2.0.0])", "Firmware update available"},
        CheckCase{"FirmwareTooNew",
                  [](UpdaterTest&, PluggedDevice& d) { d.with_state([](vi::DeviceRequests& s) { s.protocol_version = 3; }); },
                  "Unavailable(\"This device's firmware is newer than this app supports. Update the Marrowby Vehicle "
                  "Interface app.\")",
                  "Firmware update unavailable"},
        CheckCase{"NeedsNewerApp", [](UpdaterTest& t, PluggedDevice&) { t.server.put(kStable, manifest("2.0.0", "", "", 3, 2)); },
                  "Unavailable(\"This release needs a newer version of the Marrowby Vehicle Interface app.\")",
                  "Firmware update unavailable"},
        CheckCase{"NotForHardware", [](UpdaterTest& t, PluggedDevice&) { t.server.put(kStable, manifest("2.0.0", "", "", 4)); },
                  "Unavailable(\"This release is not for this device's hardware.\")", "Firmware update unavailable"},
        CheckCase{"NotPublished", [](UpdaterTest& t, PluggedDevice&) { t.server.fault(kStable, testkit::Fault::NotFound); },
                  "Failed(\"Could not check for updates: Nothing has been published on this channel yet\")",
                  "Could not check for firmware updates"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdaterTest, AFailedFetchIsShownWithItsCause) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_device();
  server.fault(kStable, testkit::Fault::ServerError);
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::Failed>()) << status_text();
  // This reference points into the Updater's status, so the loop must not run again while it is in
  // use.
  const auto& message = u().status.get_if<S::Failed>()->message;
  EXPECT_EQ(message.rfind("Could not check for updates: ", 0), 0u) << message;
  EXPECT_NE(message.find("500"), std::string::npos) << message;
  auto warn = cap->first("Could not check for firmware updates");
  ASSERT_TRUE(warn);
  // The status is the fixed prefix plus the very text logged as the error, so the window and the
  // log can't tell different causes.
  EXPECT_EQ("Could not check for updates: " + platform::log::testing::text_field(*warn, "error"), message);
}

TEST_F(UpdaterTest, TheWarningOfAnUnavailableUpdateCarriesTheShortReason) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_device();
  server.put(kStable, manifest("2.0.0", "", "", 4));
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::Unavailable>());
  auto warn = cap->first("Firmware update unavailable");
  ASSERT_TRUE(warn);
  // The log takes the short reason from the releases library, not the full sentence that the
  // Unavailable status shows.
  EXPECT_EQ(platform::log::testing::text_field(*warn, "reason"),
            marrowby_vi_releases::update::reason_text(marrowby_vi_releases::update::UnavailableReason::NotForHardware));
}

TEST_F(UpdaterTest, AChannelChangeDuringACheckDropsTheOldResultAndChecksTheNewChannel) {
  platform::log::testing::ScopedCapture cap{platform::log::Level::Info};
  auto dev = plug_device();
  // Holds the stable check open, so that the channel changes while its request is still
  // unanswered.
  server.fault(kStable, testkit::Fault::StallHeaders);
  server.put(kBeta, manifest("2.0.0"));
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  // Waiting for the hit as well as the status makes sure the old request has really reached the
  // server before the channel changes.
  ASSERT_TRUE(eventually([&] { return u().status.is<S::Checking>() && server.hits(kStable) == 1; }));
  act([](Updater& self, Cx& cx) { self.on_update_channel_changed(1, cx); });
  EXPECT_EQ(u().channel(), UpdateChannel::Beta);
  ASSERT_TRUE(wait_status<S::UpdateAvailable>()) << status_text();
  EXPECT_EQ(status_text(), "UpdateAvailable([2.0.0])");
  auto changed = cap->first("Update channel changed");
  ASSERT_TRUE(changed);
  EXPECT_EQ(platform::log::testing::text_field(*changed, "channel"), "beta");
  // The file holds the new channel.
  std::ifstream file(dir / "settings.json");
  // The parentheses around the first iterator matter: without them this line would declare a
  // function instead of reading the file.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"beta\""), std::string::npos) << text;
  // The stable check never finishes here; once it would, it finds another channel and is dropped.
  server.stop();
  // The condition is never true, so the loop runs for the full 100 ms and a late result from the
  // stable check would have time to arrive.
  loop.drain_until([] { return false; }, 100ms);
  EXPECT_TRUE(u().status.is<S::UpdateAvailable>());
}

TEST_F(UpdaterTest, AChannelChangeIsRefusedWhileAnUpdateRunsAndTheSameChannelChangesNothing) {
  auto dev = plug_device();
  make();
  // Index 0 is Stable, the channel already in force, so not even a settings file is written.
  act([](Updater& self, Cx& cx) { self.on_update_channel_changed(0, cx); });
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  act([](Updater& self, Cx& cx) {
    // Set by hand, since a busy status is all the refusal needs. Index 2 is a real channel,
    // Nightly, so the index can't be the reason it is refused.
    self.status = S::Writing{0.5f};
    self.on_update_channel_changed(2, cx);
  });
  EXPECT_EQ(u().channel(), UpdateChannel::Stable);
  act([](Updater& self, Cx& cx) {
    // Back to Idle, so that only the index can be the reason for the next refusal: 7 is past the
    // last channel.
    self.status = S::Idle{};
    self.on_update_channel_changed(7, cx);
  });
  EXPECT_EQ(u().channel(), UpdateChannel::Stable);
}

TEST_F(UpdaterTest, AChannelChangeRechecksAConnectedDeviceEvenWhileItsClientIsLent) {
  auto dev = plug_device();
  server.put(kBeta, manifest("2.0.0"));
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_status<S::UpToDate>());
  act([](Updater& self, Cx& cx) {
    self.busy = true;  // as while the network read holds the client
    // The client is moved into a local that ends with this lambda, and nothing here puts it back.
    // The new check therefore has to work from what is already known of the device, and must not
    // be held up by the busy flag.
    auto lent = std::exchange(self.client, std::nullopt);
    self.on_update_channel_changed(1, cx);
  });
  ASSERT_TRUE(wait_status<S::UpdateAvailable>()) << status_text();
}

TEST_F(UpdaterTest, AFailedSaveIsANotificationAndTheChannelStaysInForce) {
  auto dev = plug_device();
  auto e = env();
  std::filesystem::create_directories(dir);
  // A plain file stands where the settings folder would have to be, so the path below it can't be
  // created or opened.
  std::ofstream(dir / "blocker") << "a file where the folder should be";
  e.settings_file = dir / "blocker" / "settings.json";  // the write fails
  make(std::move(e));
  std::vector<std::string> shown;
  app.set_notification_sink([&](ui::NotificationLevel, std::string text) { shown.push_back(std::move(text)); });
  act([](Updater& self, Cx& cx) { self.on_update_channel_changed(2, cx); });
  // The choice holds in memory although it could not be stored, and the user is told once.
  EXPECT_EQ(u().channel(), UpdateChannel::Nightly);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Could not save the update channel: ", 0), 0u) << shown[0];
  act([](Updater& self, Cx& cx) { self.on_usage_data_changed(false, cx); });
  // The same rule holds for the usage switch: the app-wide flag and the Updater's own settings
  // both change despite the failed save, with a second notification in its own wording.
  EXPECT_FALSE(usage.load());
  EXPECT_FALSE(u().settings.telemetry);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].rfind("Could not save the setting: ", 0), 0u) << shown[1];
}

TEST_F(UpdaterTest, TheUsageSwitchSetsTheAppWideFlagAndTheFile) {
  make();
  act([](Updater& self, Cx& cx) { self.on_usage_data_changed(false, cx); });
  EXPECT_FALSE(usage.load());
  // Read back through the real loader, so this covers the written form as well as the value.
  EXPECT_EQ(load_settings_from(dir / "settings.json").telemetry, false);
}

}  // namespace
}  // namespace updater_test
