#include "marrowby_vi_gui/updater/firmware_step.hpp"
#include "marrowby_vi_gui/updater/recovery_write.hpp"

#include "step_fixture.hpp"

namespace updater_test {
namespace {

using marrowby_vi_gui::updater::FirmwareStepEnd;
using marrowby_vi_gui::updater::InstallWaitConfig;
using marrowby_vi_gui::updater::recovery_after_update_failed_message;
using marrowby_vi_gui::updater::recovery_update_failed_message;
using marrowby_vi_gui::updater::RecoveryWriteError;
using marrowby_vi_gui::updater::run_firmware_step;
using marrowby_vi_gui::updater::write_recovery_firmware;
using marrowby_vi_releases::factory::RecoveryRelease;
using marrowby_vi_releases::update::Release;
namespace codes = sim::codes;

// A sink shared with the step, to see when the step lets go of it.
struct SharedSink : marrowby_vi_gui::updater::ProgressSink {
  RecordingSink* inner;
  explicit SharedSink(RecordingSink* s) : inner(s) {}
  void report(std::string_view label, const InstallProgress& p) override { inner->report(label, p); }
};

struct Steps : StepFixture {
  FirmwareStepEnd firmware_step(Release release, platform::log::SpanId span, std::weak_ptr<SharedSink>* held = nullptr) {
    auto s = std::make_shared<SharedSink>(&sink);
    if (held) *held = s;
    return block_on([](Transport t, Release r, std::shared_ptr<platform::http::Client> h,
                       std::shared_ptr<marrowby_vi_gui::updater::ProgressSink> s, platform::log::SpanId span)
                        -> asio::awaitable<FirmwareStepEnd> {
      auto op = run_firmware_step(std::move(t), std::move(r), std::move(h), std::move(s), span);
      co_return co_await std::move(op);
    }(std::move(*transport), std::move(release), http, std::move(s), span));
  }
  tl::expected<void, RecoveryWriteError> recovery(RecoveryRelease release, InstallWaitConfig wait = {}) {
    return block_on([](Transport& t, RecoveryRelease r, std::shared_ptr<platform::http::Client> h, RecordingSink& s,
                       InstallWaitConfig w) -> asio::awaitable<tl::expected<void, RecoveryWriteError>> {
      auto op = write_recovery_firmware(t, std::move(r), std::move(h), s, std::move(w), 7);
      co_return co_await std::move(op);
    }(*transport, std::move(release), http, sink, std::move(wait)));
  }
};

TEST_F(Steps, AFirmwareStepLogsItsOutcomeInItsSpanAndHandsTheTransportBack) {
  platform::log::Span span(platform::log::Level::Info, "marrowby_vi_gui::updater", "firmware_update");
  Release release;
  release.version = "1.2.0";
  release.image = publish("fw/1.2.0.bin", firmware_image(5000, 1, 2, 0));
  std::weak_ptr<SharedSink> held;
  auto end = firmware_step(release, span.id(), &held);
  transport.emplace(std::move(end.client));
  EXPECT_TRUE(static_cast<bool>(*transport));
  EXPECT_FALSE(end.error);
  EXPECT_TRUE(held.expired());  // the step let its sink go
  auto written = capture->first("Firmware update written");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->level, platform::log::Level::Info);
  EXPECT_EQ(written->target, "marrowby_vi_gui::updater");
  EXPECT_EQ(written->parent, span.id());
  EXPECT_EQ(sink.labels().front(), "1.2.0");

  // A failure: its text in the event, the transport back all the same.
  server.fault("fw/1.2.0.bin", testkit::Fault::WrongDigest);
  end = firmware_step(release, span.id());
  transport.emplace(std::move(end.client));
  EXPECT_TRUE(static_cast<bool>(*transport));
  ASSERT_TRUE(end.error);
  auto failed = capture->first("Firmware update failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->level, platform::log::Level::Error);
  EXPECT_EQ(failed->parent, span.id());
  EXPECT_EQ(platform::log::value_text(*failed->field("error")), "The downloaded firmware is corrupt (SHA-256 mismatch)");
}

TEST_F(Steps, TheRecoveryWriteWaitsForTheFirmwareToFinishThenWritesUnauthenticated) {
  const Bytes image = firmware_image(4000);
  auto record = publish("factory/2.1.0.bin", image);
  RecoveryRelease release{"2.1.0", 3, {record.href, *record.sha256}, std::nullopt};
  // Still installing for two answers: nothing is prepared before the device is done.
  model([](sim::DeviceRequests& d) { d.firmware_state_steps = {{1, 10}, {1, 10}}; });
  InstallWaitConfig wait;
  wait.shortest_poll = 1ms;
  auto done = recovery(release, wait);
  ASSERT_TRUE(done) << done.error().log_form();
  std::vector<std::uint16_t> order;
  for (const auto& r : device->requests()) {
    if (r.code == codes::GET_FIRMWARE_STATE || r.code == codes::PREPARE_UPDATE) order.push_back(r.code);
  }
  EXPECT_EQ(order, (std::vector<std::uint16_t>{codes::GET_FIRMWARE_STATE, codes::GET_FIRMWARE_STATE, codes::GET_FIRMWARE_STATE,
                                               codes::PREPARE_UPDATE}));
  EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.update.flags; }), 2);
  EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.update.finalised; }), image);
  for (const auto& l : sink.labels()) EXPECT_EQ(l, "2.1.0");
  auto written = capture->first("Recovery firmware written");
  ASSERT_TRUE(written);
  EXPECT_EQ(platform::log::value_text(*written->field("version")), "2.1.0");
  EXPECT_EQ(written->parent, 7u);
}

TEST_F(Steps, TheRecoveryWritesFailuresCarryTheirCausesText) {
  auto record = publish("factory/2.1.0.bin", firmware_image(4000));
  RecoveryRelease release{"2.1.0", 3, {record.href, *record.sha256}, std::nullopt};
  model([](sim::DeviceRequests& d) { d.firmware_state = 1; });
  InstallWaitConfig wait;
  wait.deadline = 40ms;
  wait.shortest_poll = 1ms;
  auto still = recovery(release, wait);
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error().message(), "the device's firmware didn't finish installing");
  EXPECT_EQ(still.error().log_form(), "Wait(TimedOut)");
  EXPECT_EQ(sent(codes::PREPARE_UPDATE), 0u);

  model([](sim::DeviceRequests& d) { d.firmware_state = 0; });
  server.fault("factory/2.1.0.bin", testkit::Fault::WrongDigest);
  auto corrupt = recovery(release, wait);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(recovery_update_failed_message(corrupt.error().message()),
            "Could not update the recovery firmware: The downloaded firmware is corrupt (SHA-256 mismatch)");
  EXPECT_EQ(recovery_after_update_failed_message("2.0.0", corrupt.error().message()),
            "Updated to 2.0.0, but could not update its recovery firmware: The downloaded firmware is corrupt (SHA-256 mismatch)");
  EXPECT_EQ(capture->count("Recovery firmware written"), 0u);
}

}  // namespace
}  // namespace updater_test
