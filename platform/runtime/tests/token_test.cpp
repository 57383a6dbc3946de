/*
 * Runs cancellation tokens, deadlines and wakers against a real runtime. The fixture starts a
 * fresh runtime for each of its tests; coroutines run there through spawn or block_on while the
 * test thread checks what they return.
 */
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace platform::runtime;
using platform::runtime::testing::block_on;
using namespace std::chrono_literals;

namespace {

struct TokenTest : ::testing::Test {
  std::unique_ptr<Runtime> rt = Runtime::start({.io_threads = 4, .blocking_threads = 2}).value();
};

TEST_F(TokenTest, CancelledCompletesAtOnceWhenAlreadyCancelledAndWakesEveryWaiter) {
  CancellationToken token;
  std::vector<JoinHandle<void>> waiters;
  for (int i = 0; i < 5; ++i) {
    // The token is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures would die with the temporary lambda at the end of this statement.
    waiters.push_back(rt->spawn([](CancellationToken t) -> asio::awaitable<void> { co_await t.cancelled(); }(token)));
  }
  // Gives the tasks time to suspend, so that the cancel below has real waiters to wake.
  std::this_thread::sleep_for(10ms);
  for (auto& w : waiters) EXPECT_FALSE(w.is_finished());
  CancellationToken clone = token;
  clone.cancel();
  for (auto& w : waiters) EXPECT_TRUE(w.join_blocking());
  EXPECT_TRUE(token.is_cancelled());
  block_on(*rt, [](CancellationToken t) -> asio::awaitable<void> { co_await t.cancelled(); }(token));
}

TEST(Deadline, SaturatesInsteadOfOverflowing) {
  // Adding the largest duration to the current time would overflow, so the result is no deadline
  // at all.
  EXPECT_FALSE(deadline_after(Clock::duration::max()).has_value());
  auto d = deadline_after(5s);
  ASSERT_TRUE(d.has_value());
  EXPECT_GT(*d, Clock::now());
  auto past = deadline_after(-5s);
  ASSERT_TRUE(past.has_value());
  EXPECT_LE(*past, Clock::now());
}

TEST_F(TokenTest, UntilDeadlineGivesNothingWhenTheDeadlinePassesFirst) {
  auto r = block_on(*rt, []() -> asio::awaitable<std::pair<bool, bool>> {
    CancellationToken never;
    // Nothing cancels this token, so only the 5 ms deadline can end the wait.
    bool late = co_await until_deadline(never.cancelled(), deadline_after(5ms));
    CancellationToken now;
    now.cancel();
    bool on_time = co_await until_deadline(now.cancelled(), deadline_after(10s));
    co_return std::pair{late, on_time};
  }());
  EXPECT_FALSE(r.first);
  EXPECT_TRUE(r.second);
}

TEST_F(TokenTest, WakerWaitEndsAtItsDeadline) {
  auto elapsed = block_on(*rt, []() -> asio::awaitable<Clock::duration> {
    auto w = std::make_shared<Waker>();
    auto start = Clock::now();
    // Nothing wakes w, and start is taken before the deadline is computed, so a full wait measures
    // at least 10 ms.
    co_await w->wait(deadline_after(10ms));
    co_return Clock::now() - start;
  }());
  EXPECT_GE(elapsed, 10ms);
}

}  // namespace
