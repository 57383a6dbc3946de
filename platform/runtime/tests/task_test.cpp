#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <source_location>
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

// The panic carries the place the task was spawned from, in the form "panicked at
// file:line:column:", a line feed and the message.
TEST_F(TaskTest, AnExceptionIsTheTasksPanicAndReachesThePanicHookWithItsSpawnSite) {
  std::mutex m;
  std::vector<PanicInfo> seen;
  set_panic_hook([&](const PanicInfo& info) {
    std::lock_guard lock(m);
    seen.push_back(info);
  });
  const auto task_site = std::source_location::current();
  auto h = rt->spawn([]() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  auto r = h.join_blocking();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_panic());
  EXPECT_EQ(r.error().message(), "the task stopped unexpectedly: boom");
  const auto job_site = std::source_location::current();
  auto b = rt->spawn_blocking([]() -> int { throw std::logic_error("blocking boom"); }).join_blocking();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().what, "blocking boom");
  // A foreign exception has no text of its own, but its task still has a place.
  const auto foreign_site = std::source_location::current();
  auto f = rt->spawn([]() -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    throw 42;
  }());
  ASSERT_FALSE(f.join_blocking());
  set_panic_hook({});
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 3u);
  const std::pair<std::source_location, const char*> want[] = {
      {task_site, "boom"}, {job_site, "blocking boom"}, {foreign_site, "an exception that is not a std::exception"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [site, message] = want[i];
    EXPECT_EQ(seen[i].location.file, site.file_name());
    EXPECT_EQ(seen[i].location.line, site.line() + 1) << message;
    EXPECT_GT(seen[i].location.column, 0u);
    EXPECT_EQ(seen[i].text(), std::string("panicked at ") + site.file_name() + ":" + std::to_string(site.line() + 1) +
                                  ":" + std::to_string(seen[i].location.column) + ":\n" + message);
  }
}

TEST(FatalStopDeathTest, GoesThroughThePanicHookThenAborts) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the dying child's own output does not reach GoogleTest's death-test pipe, so the reason it died cannot be read";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_panic_hook([](const PanicInfo& info) { std::fprintf(stderr, "hook saw: %s\n", info.text().c_str()); });
        fatal_stop("the async runtime failed to start: no threads");
      },
      "hook saw: panicked at .*task_test.cpp:[0-9]+:[0-9]+:\n"
      "the async runtime failed to start: no threads");
  // Without a hook the panic is still written, in the same form.
  EXPECT_DEATH(fatal_stop("no hook"), "thread '.*' panicked at .*task_test.cpp:[0-9]+:[0-9]+:\nno hook");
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

// Whoever runs a context's jobs (a UI loop at quit) can ask all of its tasks to stop at once:
// the count is of the tasks not ended yet, finished ones are left out, and tasks of another
// context run on.
TEST(AbortTasksOf, AsksTheUnfinishedTasksOfOneContextOnly) {
  asio::io_context ctx;
  auto rt = Runtime::start({.io_threads = 1, .blocking_threads = 1}).value();
  CancellationToken never;
  auto wait_on = [](CancellationToken t) -> asio::awaitable<int> {
    co_await t.cancelled();
    co_return 1;
  };
  EXPECT_EQ(abort_tasks_of(ctx), 0u);
  auto a = spawn(ctx.get_executor(), wait_on(never));
  auto b = spawn(ctx.get_executor(), wait_on(never));
  auto done = spawn(ctx.get_executor(), []() -> asio::awaitable<int> { co_return 2; }());
  auto other = rt->spawn(wait_on(never));
  ctx.poll();
  ASSERT_TRUE(done.is_finished());
  EXPECT_FALSE(a.is_finished());

  EXPECT_EQ(abort_tasks_of(ctx), 2u);
  EXPECT_EQ(abort_tasks_of(ctx), 2u);  // asked, not ended until the context runs them
  ctx.poll();
  EXPECT_EQ(abort_tasks_of(ctx), 0u);
  for (auto* h : {&a, &b}) {
    auto r = h->join_blocking();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_cancelled());
  }
  EXPECT_EQ(done.join_blocking().value_or(0), 2);
  EXPECT_FALSE(other.is_finished());
}

}  // namespace
