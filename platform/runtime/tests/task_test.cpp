#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform::runtime;
using platform::runtime::testing::block_on;
using namespace std::chrono_literals;

namespace {

struct TaskTest : ::testing::Test {
  std::unique_ptr<Runtime> rt = Runtime::start({.io_threads = 4, .blocking_threads = 2}).value();
};

TEST_F(TaskTest, IoAndBlockingThreadsCarryTheRuntimeName) {
  auto name = block_on(*rt, []() -> asio::awaitable<std::string> { co_return current_thread_name(); }());
  EXPECT_EQ(name, "marrowby-vi-io");
  auto blocking = rt->spawn_blocking([] { return current_thread_name(); }).join_blocking();
  ASSERT_TRUE(blocking);
  EXPECT_EQ(*blocking, "marrowby-vi-io");
}

TEST_F(TaskTest, AbortReachesTheTaskAtItsNextAwait) {
  std::atomic<bool> after_wait{false};
  std::atomic<bool> unwound{false};
  auto h = rt->spawn([](std::atomic<bool>& after, std::atomic<bool>& unwound) -> asio::awaitable<int> {
    struct Unwind {
      std::atomic<bool>& f;
      ~Unwind() { f = true; }
    } u{unwound};
    CancellationToken never;
    co_await never.cancelled();
    after = true;
    co_return 1;
  }(after_wait, unwound));
  std::this_thread::sleep_for(10ms);
  h.abort();
  auto r = h.join_blocking();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().message(), "the task was cancelled");
  EXPECT_FALSE(after_wait);
  EXPECT_TRUE(unwound);
}

TEST_F(TaskTest, AbortOfASleepingTaskAndOfAFinishedTask) {
  auto sleeper = rt->spawn([]() -> asio::awaitable<void> { co_await sleep_for(1h); }());
  sleeper.abort();
  auto r = sleeper.join_blocking();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());

  auto quick = rt->spawn([]() -> asio::awaitable<int> { co_return 7; }());
  while (!quick.is_finished()) std::this_thread::sleep_for(1ms);
  quick.abort();
  auto q = quick.join_blocking();
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, 7);
}

TEST_F(TaskTest, AnExceptionIsTheTasksPanicAndReachesThePanicHook) {
  std::mutex m;
  std::vector<std::string> seen;
  set_panic_hook([&](const std::string& what) {
    std::lock_guard lock(m);
    seen.push_back(what);
  });
  auto h = rt->spawn([]() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  auto r = h.join_blocking();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_panic());
  EXPECT_EQ(r.error().message(), "the task stopped unexpectedly: boom");
  auto b = rt->spawn_blocking([]() -> int { throw std::logic_error("blocking boom"); }).join_blocking();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().what, "blocking boom");
  set_panic_hook({});
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"boom", "blocking boom"}));
}

TEST_F(TaskTest, AwaitingABlockingJobFromATask) {
  auto r = block_on(*rt, [](Runtime& rt) -> asio::awaitable<int> {
    auto job = rt.spawn_blocking([] {
      std::this_thread::sleep_for(5ms);
      return 41;
    });
    auto v = co_await job.join();
    co_return v.value() + 1;
  }(*rt));
  EXPECT_EQ(r, 42);
}

TEST_F(TaskTest, DetachedTaskRunsOnAndShutdownDropsUnfinishedTasks) {
  std::atomic<bool> ran{false};
  {
    auto h = rt->spawn([](std::atomic<bool>& ran) -> asio::awaitable<void> {
      co_await sleep_for(2ms);
      ran = true;
    }(ran));
  }  // dropped: detached
  while (!ran) std::this_thread::sleep_for(1ms);

  auto forever = rt->spawn([]() -> asio::awaitable<void> { co_await sleep_for(1h); }());
  std::atomic<bool> started{false};
  auto job = rt->spawn_blocking([&started] {
    started = true;
    std::this_thread::sleep_for(20ms);
    return 5;
  });
  while (!started) std::this_thread::sleep_for(1ms);
  rt.reset();  // waits for the running blocking job, drops the sleeping task
  auto f = forever.join_blocking();
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is_cancelled());
  auto j = job.join_blocking();
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, 5);
}

TEST_F(TaskTest, ABlockingJobDroppedUnrunAtShutdownEndsItsHandle) {
  auto one = Runtime::start({.io_threads = 1, .blocking_threads = 1}).value();
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  auto busy = one->spawn_blocking([&release, &running] {
    running = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!running) std::this_thread::sleep_for(1ms);
  auto queued = one->spawn_blocking([] { return 1; });  // waits behind the busy job
  std::thread stopper([&] { one.reset(); });
  std::this_thread::sleep_for(10ms);
  release = true;
  stopper.join();
  EXPECT_TRUE(busy.join_blocking());
  auto q = queued.join_blocking();
  // Either it ran before the pool stopped or it was dropped: it never hangs.
  if (!q) {
    EXPECT_TRUE(q.error().is_cancelled());
  }
}

TEST_F(TaskTest, MoveOnlyResultsPassThroughJoin) {
  auto r = block_on(*rt, [](Runtime& rt) -> asio::awaitable<std::unique_ptr<int>> {
    auto h = rt.spawn([]() -> asio::awaitable<std::unique_ptr<int>> { co_return std::make_unique<int>(9); }());
    auto joined = co_await h.join();
    co_return std::move(joined.value());
  }(*rt));
  EXPECT_EQ(*r, 9);
}

}  // namespace

namespace {

// A task parked on a channel, a token or a one-shot is owned by its Waker, not by the
// io_context: the runtime's teardown still drops it, and a wake that comes later (a value sent,
// a token cancelled by whoever outlives the runtime) touches nothing of the gone runtime.
TEST(RuntimeTeardown, DropsTasksParkedOnWakers) {
  auto rt = Runtime::start({.io_threads = 2, .blocking_threads = 1}).value();
  auto [tx, rx] = unbounded_channel<int>();
  CancellationToken token;
  std::atomic<int> dropped{0};
  struct Dropped {
    std::atomic<int>& n;
    ~Dropped() { ++n; }
  };
  auto on_channel = rt->spawn([](Receiver<int> rx, std::atomic<int>& n) -> asio::awaitable<int> {
    Dropped d{n};
    auto op = rx.recv();
    auto v = co_await std::move(op);
    co_return v.value_or(-1);
  }(std::move(rx), dropped));
  auto on_token = rt->spawn([](CancellationToken t, std::atomic<int>& n) -> asio::awaitable<void> {
    Dropped d{n};
    co_await t.cancelled();
  }(token, dropped));
  std::this_thread::sleep_for(20ms);
  rt.reset();
  EXPECT_EQ(dropped.load(), 2);
  auto a = on_channel.join_blocking();
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is_cancelled());
  auto b = on_token.join_blocking();
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().is_cancelled());
  tx.send_now(1);
  token.cancel();
}

}  // namespace
