// The Updater around the device's one client and its checks: nothing takes the client between
// two steps of a run, Retry on an open device checks on that connection, the chooser picks the
// device it showed, a stale channel's check stops fetching, and connecting has an end. Real
// update steps, simulated vehicle interfaces on the simulated bus, the HTTPS fixture server as
// the release bucket.
#include "firmware_image.hpp"
#include "marrowby_vi_gui/device/network_form.hpp"
#include "marrowby_vi_gui/updater/device_page.hpp"
#include "marrowby_vi_gui/updater/real_update_steps.hpp"
#include "marrowby_vi_releases/digest.hpp"
#include "updater_fixture.hpp"

namespace updater_test {
namespace {

namespace codes = vi::codes;
namespace usb = marrowby_vi_client::transport::usb;

struct HeldClient : UpdaterTest {
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  platform::log::SubscriberHandle capture_handle = platform::log::add_subscriber(capture);

  // Firmware `version` (major.minor.patch) published with its image; returns its manifest.
  std::string publish(const std::string& version, const std::string& requires_firmware = "",
                      const std::string& bridge = "") {
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch);
    const auto image = firmware_image(4 * 3840 + 11, static_cast<std::uint16_t>(major),
                                      static_cast<std::uint16_t>(minor), patch);
    const std::string path = "images/" + version + ".bin";
    server.put(path, std::string(image.begin(), image.end()), "application/octet-stream");
    std::string requirement;
    if (!requires_firmware.empty()) {
      requirement = fmt::format(R"("requires":{{"firmware":"{}"}},"bridge":"{}",)", requires_firmware, bridge);
    }
    return fmt::format(
        R"({{"schemaVersion":3,"version":"{}","protocolVersion":1,"hardwareRevision":3,{}"image":{{"href":"{}","sha256":"{}"}}}})",
        version, requirement, server.url(path), marrowby_vi_releases::sha256_hex(image));
  }

  void make_with_real_steps() {
    auto e = env();
    RealStepsEnv steps;
    steps.wait.shortest_poll = 5ms;
    steps.wait.longest_poll = 20ms;
    steps.wait.deadline = 3s;
    e.steps = real_update_steps(std::move(steps));
    make(std::move(e));
  }

  ui::Element page() {
    ui::ViewContext<Updater> cx(app, updater->downgrade(), window);
    return render_device_page(u(), cx);
  }
  std::optional<ui::Element> network_group() {
    ui::ViewContext<Updater> cx(app, updater->downgrade(), window);
    return device::render_network_group(u(), cx);
  }
  bool settled() const { return u().connected() && !u().busy && !u().status.is<S::Checking>() && !u().status.is<S::Idle>(); }
};

TEST_F(HeldClient, IdentifySaveAndResetBetweenTwoStepsTakeNothingAndTheRunEndsUpdated) {
  server.put("marrowby-vi/1.1.0/manifest.json", publish("1.1.0"));
  server.put(kStable, publish("1.2.0", "1.1.0", server.url("marrowby-vi/1.1.0/manifest.json")));
  auto dev = plug_device();
  set_version(dev, "1.0.0");
  dev.with_state([](vi::DeviceRequests& d) {
    d.update.finish_polls = 2;
    d.update.finish_wait_ms = 10;
  });
  make_with_real_steps();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_for([&] { return settled(); })) << status_text();
  // The form is drawn and a name typed, so a Save would send something.
  ASSERT_TRUE(network_group());
  u().network.inputs.name->update([](ui::TextInputState& s, ui::Context<ui::TextInputState>&) { s.text = "Bay 4"; });
  auto plan = u().status.get_if<S::UpdateAvailable>()->releases;
  ASSERT_EQ(plan.size(), 2u);
  // The check between the steps waits for the channel's answer until the test has clicked.
  server.fault(kStable, testkit::Fault::Held);
  act([&](Updater& self, Cx& cx) { self.start_plan_step(plan, 0, cx); });

  // Between the two steps: the first is confirmed and the plan is being checked again.
  ASSERT_TRUE(wait_for([&] {
    return u().connected() && u().status.is<S::Checking>() && u().run_pending() && u().pending_update->firmware()->step == 1;
  }, 15s)) << status_text();
  ASSERT_TRUE(eventually([&] { return server.hits(kStable) == 2; }));
  const auto identified = dev.device->request_count(codes::IDENTIFY);
  auto tree = page();
  const auto* identify = find_by_id(tree, "identify");
  ASSERT_NE(identify, nullptr);
  EXPECT_FALSE(identify->enabled);
  EXPECT_EQ(find_by_id(tree, "network"), nullptr);
  act([](Updater& self, Cx& cx) {
    self.identify(cx);
    device::save_network_settings(self, cx);
    device::reset_network_settings(self, cx);
  });
  EXPECT_FALSE(u().busy);
  server.release(kStable);

  ASSERT_TRUE(wait_status<S::Updated>(20s)) << status_text();
  EXPECT_EQ(u().status.get_if<S::Updated>()->outcome.firmware, "1.2.0");
  EXPECT_TRUE(contains_text(page(), "✓ Updated to 1.2.0"));
  EXPECT_EQ(dev.device->request_count(codes::IDENTIFY), identified);
  EXPECT_EQ(dev.device->request_count(codes::SET_NETWORK_SETTINGS), 0u);
  EXPECT_EQ(dev.device->request_count(codes::RESET_NETWORK_SETTINGS), 0u);
  EXPECT_EQ(dev.host->restarts(), 2u);
}

TEST_F(HeldClient, RetryWhileTheNetworkReadHoldsTheClientChecksOnThatConnection) {
  server.fault(kStable, testkit::Fault::NotFound);
  auto dev = plug_device();
  // The network read after connecting is never answered, so it holds the client.
  dev.device->on(codes::GET_NETWORK_SETTINGS, [](vi::SimulatedVehicleInterface&, const vi::Request&) { return vi::Reply::none(); });
  auto e = env();
  e.config.open.reply_timeout = 60s;
  make(std::move(e));
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(wait_for([&] { return u().status.is<S::Failed>() && u().busy; })) << status_text();
  ASSERT_FALSE(u().client);

  find_by_id(page(), "retry")->on_click();
  ASSERT_TRUE(wait_for([&] { return server.hits(kStable) == 2 && u().status.is<S::Failed>(); })) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message.rfind("Could not check for updates: ", 0), 0u) << status_text();
  EXPECT_TRUE(u().connected());
  EXPECT_TRUE(u().busy);
  EXPECT_EQ(dev.device->request_count(codes::GET_VERSIONS), 1u);
  EXPECT_EQ(capture->count("Could not open the device"), 0u);
}

// Two interfaces are plugged in and the chooser is drawn; the first leaves before the click.
struct ChooserCase {
  const char* name;
  std::size_t drawn_index;  // the item clicked, as drawn
  bool picks_second;        // the second device is connected; else nothing starts
};
void PrintTo(const ChooserCase& c, std::ostream* os) { *os << c.name; }

struct StaleChooser : HeldClient, ::testing::WithParamInterface<ChooserCase> {};

TEST_P(StaleChooser, PicksTheDeviceItShowed) {
  const auto& c = GetParam();
  auto first = plug_device(SimDevices::at({1}, kSerialA));
  auto second = plug_device(SimDevices::at({2}, kSerialB));
  make();
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 2; }));
  // As drawn: the first, the second, "All devices".
  std::size_t first_at = u().found_devices[0].serial_number == std::optional<std::string>(kSerialA) ? 0 : 1;
  auto tree = page();
  const auto* chooser = find_by_id(tree, "device");
  ASSERT_NE(chooser, nullptr);
  ASSERT_EQ(chooser->options().size(), 3u);
  first.host->unplug();
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 1; }));
  // The drawn list in the order the test names: 0 the first device, 1 the second.
  const std::size_t index = c.drawn_index == 0 ? first_at : 1 - first_at;
  chooser->on_select(static_cast<int>(index));
  loop.drain();
  if (c.picks_second) {
    ASSERT_TRUE(wait_for([&] { return u().connected() != nullptr; })) << status_text();
    EXPECT_EQ(u().connected()->usb.serial_number, std::optional<std::string>(kSerialB));
  } else {
    EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
    EXPECT_EQ(second.device->request_count(codes::GET_VERSIONS), 0u);
  }
  EXPECT_FALSE(u().all_devices);
}

INSTANTIATE_TEST_SUITE_P(Listing, StaleChooser,
                         ::testing::Values(ChooserCase{"the second device, still listed", 1, true},
                                           ChooserCase{"the first device, gone", 0, false}),
                         [](const auto& info) { return std::string(info.param.drawn_index == 1 ? "Second" : "Gone"); });

TEST_F(HeldClient, TheOldChannelsCheckStopsFetchingItsBridgesAfterASwitch) {
  // Stable: 1.2.0, which needs 1.1.0 (a bridge), which needs 1.0.5 (another); the first bridge's
  // answer is held until the channel has been switched.
  const std::string bridge1 = "marrowby-vi/1.1.0/manifest.json";
  const std::string bridge2 = "marrowby-vi/1.0.5/manifest.json";
  server.put(bridge2, publish("1.0.5"));
  server.put(bridge1, publish("1.1.0", "1.0.5", server.url(bridge2)));
  server.put(kStable, publish("1.2.0", "1.1.0", server.url(bridge1)));
  server.fault(bridge1, testkit::Fault::Held);
  server.put(kBeta, publish("1.0.0"));
  auto dev = plug_device();
  set_version(dev, "1.0.0");
  make();
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  ASSERT_TRUE(eventually([&] { return server.hits(bridge1) == 1; })) << status_text();

  act([](Updater& self, Cx& cx) { self.on_update_channel_changed(1, cx); });
  ASSERT_TRUE(wait_for([&] { return u().status.is<S::UpToDate>(); })) << status_text();
  server.release(bridge1);
  // Back to stable: this check fetches both bridges once.
  act([](Updater& self, Cx& cx) { self.on_update_channel_changed(0, cx); });
  ASSERT_TRUE(wait_for([&] { return u().status.is<S::UpdateAvailable>(); })) << status_text();
  EXPECT_EQ(u().status.get_if<S::UpdateAvailable>()->releases.size(), 3u);
  EXPECT_EQ(server.hits(bridge1), 2);
  EXPECT_EQ(server.hits(bridge2), 1);
}

TEST_F(HeldClient, ADeviceThatOnlySendsInterimFramesEndsConnectingWithItsOwnText) {
  auto dev = plug_device();
  // Its versions reply never comes: an interim frame every 50 ms keeps the request alive.
  dev.device->on(codes::GET_VERSIONS, [](vi::SimulatedVehicleInterface&, const vi::Request&) {
    return vi::Reply::ok().with_interim(400, 50ms);
  });
  auto e = env();
  e.config.identify_limit = 1500ms;
  make(std::move(e));
  act([](Updater& self, Cx& cx) { self.connect(true, cx); });
  EXPECT_TRUE(u().connection.is<DeviceConnection::Connecting>());
  ASSERT_TRUE(wait_for([&] { return u().connection.is<DeviceConnection::NotConnected>(); })) << status_text();
  EXPECT_EQ(not_connected_message(),
            "The device did not identify itself within 2 seconds. Unplug it, plug it back in and try again");
  EXPECT_EQ(capture->count("Could not open the device"), 1u);

  // The interface is let go (in the background, as the ended open drops its transport): once
  // the device answers again, Connect opens it.
  vi::install_request_handlers(*dev.device);
  ASSERT_TRUE(wait_for([&] {
    if (u().connection.is<DeviceConnection::NotConnected>()) act([](Updater& self, Cx& cx) { self.connect(true, cx); });
    return settled();
  }, 15s)) << status_text() << " " << not_connected_message().value_or("");
}

}  // namespace
}  // namespace updater_test
