// The firmware update road end to end: the Updater with the real update steps, a simulated
// vehicle interface on the simulated USB bus and the HTTPS fixture server as the release bucket.
#include "firmware_image.hpp"
#include "marrowby_vi_gui/updater/real_update_steps.hpp"
#include "marrowby_vi_releases/digest.hpp"
#include "updater_fixture.hpp"

namespace updater_test {
namespace {

namespace codes = vi::codes;

// A channel manifest whose image is on the fixture server.
std::string release_manifest(const std::string& version, const std::string& href, const std::string& sha256,
                             const std::string& requires_firmware = "", const std::string& bridge = "") {
  std::string requirement;
  if (!requires_firmware.empty()) requirement = fmt::format(R"("requires":{{"firmware":"{}"}},"bridge":"{}",)", requires_firmware, bridge);
  return fmt::format(
      R"({{"schemaVersion":3,"version":"{}","protocolVersion":1,"hardwareRevision":3,{}"image":{{"href":"{}","sha256":"{}"}},"releasedAt":"2024-05-01"}})",
      version, requirement, href, sha256);
}

struct UpdateRoad : UpdaterTest {
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  platform::log::SubscriberHandle capture_handle = platform::log::add_subscriber(capture);
  std::map<std::string, std::string> image_paths;  // version -> path on the server
  PluggedDevice device;
  // Blocks the device has taken and not yet answered, and the most at once.
  std::shared_ptr<std::atomic<int>> in_flight = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> most_in_flight = std::make_shared<std::atomic<int>>(0);

  // Publishes firmware `version` (major.minor.patch) and returns its manifest.
  std::string publish_firmware(const std::string& version, const std::string& requires_firmware = "",
                               const std::string& bridge = "") {
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch);
    const auto image = firmware_image(12 * 3840 + 77, static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor), patch);
    const std::string path = "images/" + version + ".bin";
    server.put(path, std::string(image.begin(), image.end()), "application/octet-stream");
    image_paths[version] = path;
    return release_manifest(version, server.url(path), marrowby_vi_releases::sha256_hex(image), requires_firmware, bridge);
  }

  // 1.1.0, then 1.2.0 (a bridge: 2.0.0 needs it), then 2.0.0 on the stable channel; recovery
  // firmware 1.1.0 in the factory manifest.
  void publish_road() {
    server.put("marrowby-vi/1.1.0/manifest.json", publish_firmware("1.1.0"));
    server.put("marrowby-vi/1.2.0/manifest.json",
               publish_firmware("1.2.0", "1.1.0", server.url("marrowby-vi/1.1.0/manifest.json")));
    server.put(kStable, publish_firmware("2.0.0", "1.2.0", server.url("marrowby-vi/1.2.0/manifest.json")));
    std::vector<std::uint8_t> recovery(20000);
    for (std::size_t i = 0; i < recovery.size(); ++i) recovery[i] = static_cast<std::uint8_t>(i * 13);
    server.put("factory/recovery-1.1.0.bin", std::string(recovery.begin(), recovery.end()), "application/octet-stream");
    server.put(kFactory, fmt::format(R"({{"schemaVersion":1,"version":"1.1.0","hardwareRevision":3,"image":{{"href":"{}","sha256":"{}"}}}})",
                                     server.url("factory/recovery-1.1.0.bin"), marrowby_vi_releases::sha256_hex(recovery)));
  }

  RealStepsEnv steps_env() {
    RealStepsEnv e;
    e.wait.shortest_poll = 5ms;
    e.wait.longest_poll = 20ms;
    e.wait.deadline = 3s;
    return e;
  }

  void SetUp() override {
    publish_road();
    device = plug_device();
    set_version(device, "1.0.0");
    device.with_state([](vi::DeviceRequests& d) {
      d.update.window = 4;
      d.update.finish_polls = 2;
      d.update.finish_wait_ms = 10;
    });
    // Each block is answered 1 ms after it arrived, so the window fills.
    device.device->on(codes::WRITE_UPDATE_BLOCK, [flight = in_flight, most = most_in_flight](vi::SimulatedVehicleInterface& d,
                                                                                              const vi::Request& r) {
      auto a = d.state<vi::DeviceRequests>().answer(r.code, r.body);
      if (!a.reply) return vi::Reply::none();
      const int now = ++*flight;
      int seen = most->load();
      while (now > seen && !most->compare_exchange_weak(seen, now)) {
      }
      return vi::Reply::payload(std::move(*a.reply)).with_delay(1ms).then([flight](vi::SimulatedVehicleInterface&) { --*flight; });
    });
    auto e = env();
    e.steps = real_update_steps(steps_env());
    make(std::move(e));
  }

  // Connects, checks and returns the offered plan.
  std::vector<Release> connect_and_check() {
    act([](Updater& u, Cx& cx) { u.connect(true, cx); });
    EXPECT_TRUE(wait_for([&] { return u().status.is<S::UpdateAvailable>() && !u().busy; })) << status_text();
    if (!u().status.is<S::UpdateAvailable>()) return {};
    return u().status.get_if<S::UpdateAvailable>()->releases;
  }
  void install(std::vector<Release> plan) {
    act([&](Updater& u, Cx& cx) { u.start_plan_step(plan, 0, cx); });
  }
  std::size_t sent(std::uint16_t code) const { return device.device->request_count(code); }
};

TEST_F(UpdateRoad, ThreeReleasesThroughABridgeEachConfirmedThenTheRecoveryFirmware) {
  auto plan = connect_and_check();
  std::vector<std::string> versions;
  for (const auto& r : plan) versions.push_back(r.version);
  ASSERT_EQ(versions, (std::vector<std::string>{"1.1.0", "1.2.0", "2.0.0"}));
  install(plan);
  ASSERT_TRUE(wait_status<S::Updated>(30s)) << status_text();

  const auto& outcome = u().status.get_if<S::Updated>()->outcome;
  EXPECT_EQ(outcome.firmware, "2.0.0");
  EXPECT_EQ(outcome.recovery, "1.1.0");
  EXPECT_EQ(outcome.text(), "✓ Updated to 2.0.0, and its recovery firmware to 1.1.0");
  EXPECT_FALSE(u().pending_update);
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());

  // Three downloads, each once; four images written whole (three firmware, one recovery), each
  // within the device's window; three restarts, each confirmed.
  for (const auto& [version, path] : image_paths) EXPECT_EQ(server.hits(path), 1) << version;
  EXPECT_EQ(server.hits("factory/recovery-1.1.0.bin"), 1);
  EXPECT_EQ(sent(codes::PREPARE_UPDATE), 4u);
  EXPECT_EQ(sent(codes::FINALISE_UPDATE), 4u);
  EXPECT_EQ(device.host->restarts(), 3u);
  // Pipelined, within the window of 4: a reply is counted out only once it has reached the host,
  // so the block it let go may be counted with it.
  EXPECT_GT(most_in_flight->load(), 1);
  EXPECT_LE(most_in_flight->load(), 4 + 1);
  device.with_state([](vi::DeviceRequests& d) {
    EXPECT_EQ(d.version_major, 2);
    EXPECT_EQ(d.version_minor, 0);
  });

  // The spans and events of the road.
  auto spans = capture->spans_started();
  std::vector<const platform::log::SpanData*> steps;
  for (const auto& s : spans) {
    if (s.name == "firmware_update") steps.push_back(&s);
  }
  ASSERT_EQ(steps.size(), 3u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i]->target, "marrowby_vi_gui::updater");
    EXPECT_EQ(platform::log::value_text(*steps[i]->field("to")), versions[i]);
    EXPECT_EQ(platform::log::value_text(*steps[i]->field("step")), std::to_string(i + 1));
    EXPECT_EQ(platform::log::value_text(*steps[i]->field("total")), "3");
    EXPECT_EQ(platform::log::value_text(*steps[i]->field("device")), kSerialA);
  }
  EXPECT_EQ(platform::log::value_text(*steps[0]->field("from")), "1.0.0");
  auto written = capture->with_message("Firmware update written");
  ASSERT_EQ(written.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(written[i].parent, steps[i]->id);
  EXPECT_EQ(capture->count("Firmware update failed"), 0u);
  EXPECT_EQ(capture->count("A firmware update didn't confirm"), 0u);
  EXPECT_EQ(capture->count("Device connected"), 4u);
  auto recovery = capture->first("Recovery firmware written");
  ASSERT_TRUE(recovery);
  EXPECT_EQ(platform::log::value_text(*recovery->field("version")), "1.1.0");
  bool recovery_span = false;
  for (const auto& s : spans) recovery_span |= s.name == "recovery_update" && s.id == recovery->parent;
  EXPECT_TRUE(recovery_span);
  EXPECT_EQ(capture->count("Device disconnected after its update"), 1u);
}

}  // namespace
}  // namespace updater_test
