#include "marrowby_vi_gui/updater/confirmation.hpp"

#include "marrowby_vi_client/protocol/system/requests.hpp"

#include "step_fixture.hpp"

namespace updater_test {
namespace {

using marrowby_vi_gui::updater::await_confirmation;
using marrowby_vi_gui::updater::await_finish;
using marrowby_vi_gui::updater::ConfirmOutcome;
using marrowby_vi_gui::updater::InstallWaitConfig;
using marrowby_vi_gui::updater::poll_until_installed;
using marrowby_vi_gui::updater::seconds_left;
using marrowby_vi_gui::updater::wait_until_installed;
using marrowby_vi_gui::updater::WaitError;

std::string describe(const ConfirmOutcome& o) {
  if (std::holds_alternative<ConfirmOutcome::TimedOut>(o.value)) return "TimedOut";
  if (const auto* s = std::get_if<ConfirmOutcome::State>(&o.value)) return "State(" + std::to_string(s->state) + ")";
  return "RequestFailed(" + std::get<ConfirmOutcome::RequestFailed>(o.value).error + ")";
}

struct Confirmation : StepFixture {
  // The sleeps the loop asked for, each taken as 1 ms.
  std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps = std::make_shared<std::vector<std::chrono::milliseconds>>();
  InstallWaitConfig config() {
    InstallWaitConfig c;
    c.sleep = [s = sleeps](std::chrono::milliseconds d) -> asio::awaitable<void> {
      s->push_back(d);
      auto op = rt::sleep_for(1ms);
      co_await std::move(op);
    };
    return c;
  }
  void steps(std::vector<sim::FirmwareStateStep> s) {
    model([&](sim::DeviceRequests& d) { d.firmware_state_steps.assign(s.begin(), s.end()); });
  }
  std::pair<ConfirmOutcome, std::vector<std::uint32_t>> poll(InstallWaitConfig c) {
    auto reports = std::make_shared<std::vector<std::uint32_t>>();
    auto outcome = block_on([](Transport& t, InstallWaitConfig c, std::shared_ptr<std::vector<std::uint32_t>> r)
                                -> asio::awaitable<ConfirmOutcome> {
      auto op = poll_until_installed(t, std::move(c), [r](std::uint32_t ms) { r->push_back(ms); });
      co_return co_await std::move(op);
    }(*transport, std::move(c), reports));
    return {std::move(outcome), *reports};
  }
  // Waits until the device has taken every request sent before, a request a deadline gave up
  // in flight included: it answers them one at a time, in order, so one more answered round
  // trip is enough. Then a scripted answer goes to the next wait's request.
  void settle_requests() {
    auto answered = block_on([](Transport& t) -> asio::awaitable<bool> {
      auto op = marrowby_vi_client::protocol::system::read_firmware_state(t);
      co_return static_cast<bool>(co_await std::move(op));
    }(*transport));
    ASSERT_TRUE(answered);
  }
};

TEST(SecondsLeft, RoundsTheDevicesMillisecondsUp) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {1, 1}, {1000, 1}, {1001, 2}, {4200, 5}, {0xFFFFFFFF, 4294968}};
  for (auto [ms, s] : cases) EXPECT_EQ(seconds_left(ms), s) << ms;
}

TEST_F(Confirmation, RepliesOfStateOneArePacedByTheDevicesWaitClampedTo250To1000Ms) {
  steps({{1, 4200}, {1, 1200}, {1, 300}, {1, 10}, {0, 0}});
  auto [outcome, reports] = poll(config());
  EXPECT_EQ(describe(outcome), "State(0)");
  EXPECT_EQ(reports, (std::vector<std::uint32_t>{4200, 1200, 300, 10, 0}));
  EXPECT_EQ(*sleeps, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms, 300ms, 250ms}));
}

TEST_F(Confirmation, TheFirstStateOtherThanOneEndsTheWaitAtOnce) {
  steps({{2, 700}});
  auto [outcome, reports] = poll(config());
  EXPECT_EQ(describe(outcome), "State(2)");
  EXPECT_EQ(reports, (std::vector<std::uint32_t>{700}));
  EXPECT_TRUE(sleeps->empty());
}

TEST_F(Confirmation, ADeviceWithoutTheRequestCountsAsInstalledWithoutAReport) {
  model([](sim::DeviceRequests& d) { d.firmware_state_supported = false; });
  auto [outcome, reports] = poll(config());
  EXPECT_EQ(describe(outcome), "State(0)");
  EXPECT_TRUE(reports.empty());
}

TEST_F(Confirmation, TheDeadlineCountsFromTheStartAndEndsASleepOrARequestInFlight) {
  transport->timeout.reset();
  // Still installing for ever: the deadline ends it in the middle of a sleep.
  model([](sim::DeviceRequests& d) {
    d.firmware_state = 1;
    d.firmware_state_wait_ms = 5000;
  });
  InstallWaitConfig slow;  // real timers, the clamp at 10-20 ms
  slow.deadline = 300ms;
  slow.shortest_poll = 10ms;
  slow.longest_poll = 20ms;
  auto start = std::chrono::steady_clock::now();
  auto [outcome, reports] = poll(slow);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(describe(outcome), "TimedOut");
  EXPECT_GE(reports.size(), 1u);
  EXPECT_GE(took, 300ms);
  // A device that stops answering: the request in flight is given up at the deadline, 300 ms
  // after the start and not after the last reply.
  settle_requests();
  steps({{1, 10}, {1, 10}, {0, 0, true}});
  start = std::chrono::steady_clock::now();
  auto [silent, silent_reports] = poll(slow);
  took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(describe(silent), "TimedOut");
  EXPECT_LE(silent_reports.size(), 2u);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 20s);  // the silent request was not waited for (the transport has no time-out)
}

TEST_F(Confirmation, AFailedRequestEndsTheWaitAndClosesTheSecondsChannel) {
  // The third request meets a silent device and the transport's reply time-out.
  transport->timeout = 50ms;
  steps({{1, 10}, {1, 10}, {0, 0, true}});
  auto [sender, receiver] = rt::unbounded_channel<std::uint32_t>();
  ConfirmOutcome outcome = block_on([](Transport& t, rt::Sender<std::uint32_t> s, InstallWaitConfig c) -> asio::awaitable<ConfirmOutcome> {
    auto op = await_confirmation(t, std::move(s), std::move(c));
    co_return co_await std::move(op);
  }(*transport, std::move(sender), config()));
  EXPECT_EQ(describe(outcome), "RequestFailed(No response from the device within 50ms)");
  // Two reports of 1 s, then the channel is closed.
  std::vector<std::uint32_t> got;
  std::optional<std::uint32_t> v;
  while (receiver.try_recv(v) == rt::RecvStatus::Value) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(receiver.try_recv(v), rt::RecvStatus::Closed);
}

TEST_F(Confirmation, TheWrappersWordTheirOutcomes) {
  // wait_until_installed: a time-out is an error of its own words.
  model([](sim::DeviceRequests& d) { d.firmware_state = 1; });
  InstallWaitConfig quick = config();
  quick.deadline = 30ms;
  auto waited = block_on([](Transport& t, InstallWaitConfig c) -> asio::awaitable<tl::expected<void, WaitError>> {
    auto op = wait_until_installed(t, std::move(c));
    co_return co_await std::move(op);
  }(*transport, quick));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "the device's firmware didn't finish installing");

  auto finish = [&](InstallWaitConfig c) {
    return block_on([](Transport& t, InstallWaitConfig c) -> asio::awaitable<tl::expected<void, std::string>> {
      auto op = await_finish(t, "1.2.0", std::move(c));
      co_return co_await std::move(op);
    }(*transport, std::move(c)));
  };
  auto timed_out = finish(quick);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "1.2.0 did not finish installing in time. If it restarts now, it goes back to the firmware it had.");
  settle_requests();
  model([](sim::DeviceRequests& d) { d.script(sim::codes::GET_FIRMWARE_STATE, sim::ScriptedAnswer::refuse(sim::status::INVALID_REQUEST)); });
  auto refused = finish(config());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Could not finish installing 1.2.0: ", 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find(". If it restarts now, it goes back to the firmware it had."), std::string::npos);
  model([](sim::DeviceRequests& d) { d.firmware_state = 0; });
  EXPECT_TRUE(finish(config()));
}

}  // namespace
}  // namespace updater_test
