// The spans of the Updater's steps: each names the Updater's code as the place that opened it,
// and what a step logs, on whichever thread, lies inside it: the device's refusal, the step's
// outcome, a panic.
#include "firmware_image.hpp"
#include "marrowby_vi_gui/updater/real_update_steps.hpp"
#include "marrowby_vi_releases/digest.hpp"
#include "updater_fixture.hpp"

namespace updater_test {
namespace {

namespace codes = vi::codes;
using platform::log::SpanData;

// Runs the Updater's firmware, recovery and bootloader steps and checks a log capture: an event
// lies inside a step when its parent equals the id of the span opened for that step. The fixture
// publishes release 1.5.0 and plugs in a device at 1.0.0, so a check has an update to offer. Each
// test picks its steps, real or fake, then calls start and connect_and_check; install comes after
// those, because it reads the plan the check leaves in the status. The fake steps sleep before
// they log or throw, so the span must still be current after a suspension.
constexpr const char* kTarget = "marrowby_vi_gui::updater";

struct StepSpans : UpdaterTest {
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  // Initialised from capture, so it must stay declared after it.
  platform::log::SubscriberHandle capture_handle = platform::log::add_subscriber(capture);
  PluggedDevice device;

  void SetUp() override {
    // Six full blocks of 3840 bytes and a tail of 77, 23117 bytes in all, so the last block is a
    // short one.
    const auto image = firmware_image(6 * 3840 + 77, 1, 5, 0);
    server.put("images/1.5.0.bin", std::string(image.begin(), image.end()), "application/octet-stream");
    server.put(kStable, fmt::format(
        R"({{"schemaVersion":3,"version":"1.5.0","protocolVersion":1,"hardwareRevision":3,"image":{{"href":"{}","sha256":"{}"}}}})",
        server.url("images/1.5.0.bin"), marrowby_vi_releases::sha256_hex(image)));
    device = plug_device();
    set_version(device, "1.0.0");
  }
  void TearDown() override {
    // Clears the hook that one test installs, which would otherwise stay set for the tests after
    // it.
    rt::set_panic_hook({});
    if (HasFailure()) std::cerr << capture->dump();
    UpdaterTest::TearDown();
  }

  void start(UpdateSteps steps) {
    auto e = env();
    e.steps = std::move(steps);
    make(std::move(e));
  }
  void connect_and_check() {
    act([](Updater& u, Cx& cx) { u.connect(true, cx); });
    ASSERT_TRUE(wait_for([&] { return u().status.is<S::UpdateAvailable>() && !u().busy; })) << status_text();
  }
  void install() {
    // Takes its own copy of the plan, since starting the step replaces the status that holds it.
    auto plan = u().status.get_if<S::UpdateAvailable>()->releases;
    act([&](Updater& u, Cx& cx) { u.start_plan_step(plan, 0, cx); });
  }

  std::optional<SpanData> span(std::string_view name) const {
    // Searches started spans, not ended ones, so a span that is still open is found too. The first
    // match is returned by value and does not depend on the list it came from.
    for (const auto& s : capture->spans_started()) {
      if (s.name == name) return s;
    }
    return std::nullopt;
  }
  std::optional<platform::log::Event> event_starting(std::string_view text) const {
    // Matches a prefix because the refusal's message goes on with details after the colon.
    for (const auto& e : capture->events()) {
      if (e.message.starts_with(text)) return e;
    }
    return std::nullopt;
  }
};

// The place in our code, not the standard library's constructor call.
void expect_opened_by_the_updater(const SpanData& span) {
  // Compares only the end of the path, so the directory the build ran in does not matter.
  EXPECT_TRUE(std::string_view(span.location.file_name()).ends_with("gui/updater/src/updater.cpp"))
      << span.name << " at " << span.location.file_name() << ":" << span.location.line();
}

TEST_F(StepSpans, TheDevicesRefusalAndTheOutcomeOfARealFirmwareStepLieInsideItsSpan) {
  device.with_state([](vi::DeviceRequests& d) {
    // Offset 7680 is the third block: two blocks are taken before the refusal, so the step is well
    // under way when it fails.
    d.refuse_block(2 * 3840, vi::ScriptedAnswer::refuse(vi::status::UPDATE_IMAGE_INVALID));
  });
  RealStepsEnv steps;
  steps.wait.shortest_poll = 5ms;
  steps.wait.longest_poll = 20ms;
  steps.wait.deadline = 2s;
  start(real_update_steps(std::move(steps)));
  connect_and_check();
  install();
  ASSERT_TRUE(wait_status<S::Failed>(15s)) << status_text();

  auto firmware = span("firmware_update");
  ASSERT_TRUE(firmware);
  // With an id of 0, an event that has no parent span could pass the parent checks below.
  ASSERT_NE(firmware->id, 0u);
  expect_opened_by_the_updater(*firmware);
  auto refused = event_starting("The device refused the update: ");
  ASSERT_TRUE(refused) << "the client logs the refusal";
  // The event comes from the client library, not the Updater, so a matching parent shows that the
  // span reaches into the code the step calls.
  EXPECT_EQ(refused->target, "marrowby_vi_client::protocol::system");
  EXPECT_EQ(refused->parent, firmware->id);
  auto failed = capture->first("Firmware update failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->parent, firmware->id);
}

TEST_F(StepSpans, APanicInTheFirmwareStepIsReportedInsideItsSpan) {
  rt::set_panic_hook([](const rt::PanicInfo& info) {
    // Logged through the ordinary macro with no span named, so the event's parent is whatever span
    // is current when the hook runs.
    MVI_ERROR("marrowby_vi_gui::telemetry", "The app panicked", {"panic", info.text()});
  });
  auto steps = fake_steps();
  steps.firmware = [](FirmwareStepInput in) -> asio::awaitable<FirmwareStepResult> {
    in.progress.send_now(S::Writing{0.5f});
    co_await rt::sleep_for(2ms);  // resumed on some io thread
    // The exception leaves the coroutine uncaught: the hook receives its text and the step still
    // ends in Failed.
    throw std::runtime_error("a check inside the step failed");
  };
  start(std::move(steps));
  connect_and_check();
  install();
  ASSERT_TRUE(wait_status<S::Failed>()) << status_text();

  auto firmware = span("firmware_update");
  ASSERT_TRUE(firmware);
  expect_opened_by_the_updater(*firmware);
  auto panicked = capture->first("The app panicked");
  ASSERT_TRUE(panicked);
  EXPECT_NE(platform::log::value_text(*panicked->field("panic")).find("a check inside the step failed"),
            std::string::npos);
  EXPECT_EQ(panicked->parent, firmware->id);
}

TEST_F(StepSpans, TheRecoveryAndBootloaderStepsRunInTheirSpans) {
  auto steps = fake_steps();
  steps.recovery = [](RecoveryStepInput in) -> asio::awaitable<RecoveryStepResult> {
    co_await rt::sleep_for(2ms);
    MVI_INFO(kTarget, "inside the recovery step");
    // Hands the client back through the result, as the step was given ownership of it.
    co_return RecoveryStepResult{std::move(in.client), UpdateOutcome{"1.0.0", "1.1.0"}};
  };
  steps.bootloader = [](BootloaderStepInput in) -> asio::awaitable<BootloaderStepResult> {
    co_await rt::sleep_for(2ms);
    MVI_INFO(kTarget, "inside the bootloader step");
    if (in.client) co_await marrowby_vi_client::transport::shutdown_transport(*in.client);
    // The string is the error, which is why the wait below expects Failed.
    co_return BootloaderStepResult{in.mac, std::string("the board did not answer")};
  };
  start(std::move(steps));
  connect_and_check();
  act([](Updater& u, Cx& cx) { u.update_recovery_firmware(RecoveryTarget::AfterFirmware{"1.0.0"}, cx); });
  ASSERT_TRUE(wait_status<S::Updated>()) << status_text();
  act([](Updater& u, Cx& cx) { u.start_bootloader_update(MacAddress{{1, 2, 3, 4, 5, 6}}, cx); });
  ASSERT_TRUE(wait_status<S::Failed>()) << status_text();

  for (auto [name, message] : {std::pair{"recovery_update", "inside the recovery step"},
                               std::pair{"bootloader_update", "inside the bootloader step"}}) {
    SCOPED_TRACE(name);
    auto s = span(name);
    ASSERT_TRUE(s);
    expect_opened_by_the_updater(*s);
    auto inside = capture->first(message);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->parent, s->id);
  }
}

}  // namespace
}  // namespace updater_test
