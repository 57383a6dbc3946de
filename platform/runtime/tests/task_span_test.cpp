// A task runs in the span that was current where it was spawned: every job of it, on whichever
// thread, and nothing of it leaks into the jobs of other tasks on the same threads.
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace platform::runtime;
using namespace std::chrono_literals;
namespace log = platform::log;
using log::Level;

namespace {

constexpr const char* kTarget = "platform::runtime::test";

struct TaskSpanTest : ::testing::Test {
  std::shared_ptr<log::testing::Capture> capture = std::make_shared<log::testing::Capture>();
  log::SubscriberHandle subscribed = log::add_subscriber(capture);
  std::unique_ptr<Runtime> rt = Runtime::start({.io_threads = 4, .blocking_threads = 2}).value();

  ~TaskSpanTest() override { set_panic_hook({}); }

  std::set<log::SpanId> parents_of(std::string_view message) const {
    std::set<log::SpanId> out;
    for (const auto& e : capture->with_message(message)) out.insert(e.parent);
    return out;
  }
};

// Ticks with a wait between each, so every tick is a new job of the task, on any io thread.
asio::awaitable<void> ticks(const char* message, int n) {
  for (int i = 0; i < n; ++i) {
    co_await sleep_for(1ms);
    MVI_INFO(kTarget, message, {"i", i});
  }
}

TEST_F(TaskSpanTest, ATaskRunsInItsSpanAcrossSuspensionsThreadsAndWhatItSpawns) {
  auto* runtime = rt.get();
  // A task outside any span ticks on the same threads the whole time.
  auto outside = rt->spawn(ticks("outside", 60));

  log::Span span(Level::Info, kTarget, "step");
  JoinHandle<void> inside;
  {
    const auto in_span = span.enter();
    inside = rt->spawn([](Runtime* rt) -> asio::awaitable<void> {
      auto [tx, rx] = unbounded_channel<int>();
      // Spawned by the task: a child runs in the task's span.
      auto child = rt->spawn([](Sender<int> tx) -> asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
          co_await sleep_for(1ms);
          MVI_INFO(kTarget, "child");
          tx.send_now(i);
        }
      }(std::move(tx)));
      while (auto v = co_await rx.recv()) MVI_INFO(kTarget, "received", {"value", *v});
      auto blocking = rt->spawn_blocking([] { MVI_INFO(kTarget, "blocking"); });
      (void)co_await blocking.join();
      (void)co_await child.join();
      co_await ticks("inside", 40);
    }(runtime));
  }
  EXPECT_EQ(log::current_span(), 0u) << "the spawning thread's span is back";
  ASSERT_TRUE(inside.join_blocking());
  ASSERT_TRUE(outside.join_blocking());

  ASSERT_NE(span.id(), 0u);
  for (const char* message : {"inside", "child", "received", "blocking"}) {
    SCOPED_TRACE(message);
    EXPECT_GT(capture->count(message), 0u);
    EXPECT_EQ(parents_of(message), std::set<log::SpanId>{span.id()});
  }
  EXPECT_EQ(capture->count("outside"), 60u);
  EXPECT_EQ(parents_of("outside"), std::set<log::SpanId>{0}) << "no span leaks into another task's jobs";
}

TEST_F(TaskSpanTest, APanicOfATaskOrABlockingJobIsReportedInTheSpanItRanIn) {
  set_panic_hook([](const PanicInfo& info) { MVI_ERROR(kTarget, "panicked", {"panic", info.text()}); });
  log::Span span(Level::Info, kTarget, "step");
  JoinHandle<void> task;
  JoinHandle<void> job;
  JoinHandle<void> unspanned;
  {
    const auto in_span = span.enter();
    task = rt->spawn([]() -> asio::awaitable<void> {
      co_await sleep_for(1ms);
      throw std::runtime_error("the task failed");
    }());
    job = rt->spawn_blocking([] { throw std::runtime_error("the job failed"); });
  }
  unspanned = rt->spawn([]() -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("no span");
  }());
  for (auto* h : {&task, &job, &unspanned}) {
    auto r = h->join_blocking();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_panic());
  }
  std::map<std::string, log::SpanId> parent_of;
  for (const auto& e : capture->with_message("panicked")) {
    const auto text = log::value_text(*e.field("panic"));
    parent_of[text.substr(text.find('\n') + 1)] = e.parent;
  }
  EXPECT_EQ(parent_of, (std::map<std::string, log::SpanId>{
                           {"the task failed", span.id()}, {"the job failed", span.id()}, {"no span", 0}}));
}

}  // namespace
