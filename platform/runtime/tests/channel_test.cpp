/*
 * Exercises channels and one-shots on a live runtime, with attention to how they end: last sender
 * gone, receiver closed, deadline passed. The test thread makes the two ends, hands them to
 * coroutines and collects results through block_on or a join handle. The draining loops end only
 * once no sender is left, so those tests first drop their own.
 */
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace platform::runtime;
using platform::runtime::testing::block_on;
using namespace std::chrono_literals;

namespace {

struct ChannelTest : ::testing::Test {
  std::unique_ptr<Runtime> rt = Runtime::start({.io_threads = 4, .blocking_threads = 2}).value();
};

TEST_F(ChannelTest, ValuesSentBeforeTheLastSenderLeavesAreAllDeliveredThenClosed) {
  auto [tx, rx] = unbounded_channel<int>();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send_now(i));
  // The copy is a second sender, so resetting the first leaves the channel open: 0 to 99 go
  // through tx and 100 through tx2, 101 values in all.
  auto tx2 = tx;
  tx.reset();
  ASSERT_TRUE(tx2.send_now(100));
  tx2.reset();
  auto got = block_on(*rt, [](Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }(std::move(rx)));
  ASSERT_EQ(got.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(got[i], i);
}

TEST_F(ChannelTest, BoundedSenderWaitsForRoomAndKeepsOrderAcrossProducers) {
  auto [tx, rx] = bounded_channel<int>(8);
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < 4; ++p) {
    // The sender and p are parameters, which live in the coroutine frame; captures would die with
    // the lambda at the end of this statement.
    producers.push_back(rt->spawn([](Sender<int> tx, int p) -> asio::awaitable<void> {
      for (int i = 0; i < 500; ++i) {
        // Producer and index share one int: p = 2, i = 37 gives 2037, split again by / 1000 and %
        // 1000. This works while i stays below 1000.
        bool ok = co_await tx.send(p * 1000 + i);
        if (!ok) throw std::runtime_error("closed");
      }
    }(tx, p)));
  }
  tx.reset();
  auto got = block_on(*rt, [](Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) {
      EXPECT_LE(rx.size(), 8u);
      out.push_back(*v);
    }
    co_return out;
  }(std::move(rx)));
  ASSERT_EQ(got.size(), 2000u);
  std::array<int, 4> last{-1, -1, -1, -1};
  for (int v : got) {
    int p = v / 1000, i = v % 1000;
    EXPECT_GT(i, last[p]) << "values of one producer arrive in order";
    last[p] = i;
  }
  for (auto& h : producers) EXPECT_TRUE(h.join_blocking());
}

TEST_F(ChannelTest, SendFailsOnceTheReceiverIsGoneAndAWaitingSenderIsReleased) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send_now(1));
  auto waiting = rt->spawn([](Sender<int> tx) -> asio::awaitable<bool> { co_return co_await tx.send(2); }(tx));
  // Gives the task time to reach the full channel; otherwise it could look unfinished just because
  // it had not started.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(waiting.is_finished()) << "the full channel holds the second send";
  rx.close();
  auto r = waiting.join_blocking();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  int v = 3;
  EXPECT_EQ(tx.try_send(v), SendStatus::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST_F(ChannelTest, OneShotReleasedWithoutFiringIsSeenAsReleased) {
  {
    auto [tx, rx] = oneshot<std::string>();
    tx.reset();
    auto r = block_on(*rt, [](OneShotReceiver<std::string> rx) -> asio::awaitable<std::optional<std::string>> {
      co_return co_await rx.recv();
    }(std::move(rx)));
    EXPECT_FALSE(r.has_value());
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    auto h = rt->spawn([](OneShotReceiver<std::string> rx) -> asio::awaitable<std::optional<std::string>> {
      co_return co_await rx.recv();
    }(std::move(rx)));
    // Gives the receiver time to park, so that the send has to wake it.
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(tx.send("fired"));
    auto r = h.join_blocking();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value_or("none"), "fired");
  }
  {
    auto [tx, rx] = oneshot<int>();
    rx.reset();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST_F(ChannelTest, AbortingAReceiveLosesNoValueForTheNextReceive) {
  // A receive that is abandoned (lost a race) must leave the value in the channel.
  auto [tx, rx] = unbounded_channel<int>();
  auto got = block_on(*rt, [](Sender<int> tx, Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    for (int i = 0; i < 200; ++i) {
      // The timer and the send race; whichever wins, nothing sent is lost.
      auto ex = co_await asio::this_coro::executor;
      // The posted job holds tx by reference, so the coroutine must keep tx until the last post
      // has run.
      asio::post(ex, [&tx, i] { tx.send_now(i); });
      // Odd rounds get a deadline already due, even ones 1 ms. A value missed by a timed-out round
      // stays queued for a later round or the final drain.
      auto r = co_await rx.recv_until(deadline_after(i % 2 ? 0ms : 1ms));
      if (r.first == Receiver<int>::Outcome::Value) out.push_back(*r.second);
    }
    // The strand runs posts in order: once this one is through, every send above has run.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    tx.reset();
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }(std::move(tx), std::move(rx)));
  ASSERT_EQ(got.size(), 200u);
  // Together with the size of 200, finding 0 to 199 after sorting shows that no value was lost or
  // delivered twice.
  std::sort(got.begin(), got.end());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], i);
}

}  // namespace
