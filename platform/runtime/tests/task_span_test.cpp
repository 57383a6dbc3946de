// A task runs in the span that was current where it was spawned: every job of it, on whichever
// thread, and nothing of it leaks into the jobs of other tasks on the same threads.
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/runtime.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

using namespace platform::runtime;
using namespace std::chrono_literals;
namespace plog = platform::log;
using plog::Level;

namespace {

constexpr const char* kTarget = "platform::runtime::test";

struct TaskSpanTest : ::testing::Test {
  std::shared_ptr<plog::testing::Capture> capture = std::make_shared<plog::testing::Capture>();
  plog::SubscriberHandle subscribed = plog::add_subscriber(capture);
  std::unique_ptr<Runtime> rt = Runtime::start({.io_threads = 4, .blocking_threads = 2}).value();

  ~TaskSpanTest() override { set_panic_hook({}); }

  std::set<plog::SpanId> parents_of(std::string_view message) const {
    std::set<plog::SpanId> out;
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

  plog::Span span(Level::Info, kTarget, "step");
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
  EXPECT_EQ(plog::current_span(), 0u) << "the spawning thread's span is back";
  ASSERT_TRUE(inside.join_blocking());
  ASSERT_TRUE(outside.join_blocking());

  ASSERT_NE(span.id(), 0u);
  for (const char* message : {"inside", "child", "received", "blocking"}) {
    SCOPED_TRACE(message);
    EXPECT_GT(capture->count(message), 0u);
    EXPECT_EQ(parents_of(message), std::set<plog::SpanId>{span.id()});
  }
  EXPECT_EQ(capture->count("outside"), 60u);
  EXPECT_EQ(parents_of("outside"), std::set<plog::SpanId>{0}) << "no span leaks into another task's jobs";
}

TEST_F(TaskSpanTest, APanicOfATaskOrABlockingJobIsReportedInTheSpanItRanIn) {
  set_panic_hook([](const PanicInfo& info) { MVI_ERROR(kTarget, "panicked", {"panic", info.text()}); });
  plog::Span span(Level::Info, kTarget, "step");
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
  std::map<std::string, plog::SpanId> parent_of;
  for (const auto& e : capture->with_message("panicked")) {
    const auto text = plog::value_text(*e.field("panic"));
    parent_of[text.substr(text.find('\n') + 1)] = e.parent;
  }
  EXPECT_EQ(parent_of, (std::map<std::string, plog::SpanId>{
                           {"the task failed", span.id()}, {"the job failed", span.id()}, {"no span", 0}}));
}

}  // namespace

namespace {

// What the program reports of its sources names them from the source root, whichever folder
// the checkout was built in.
TEST(SourcePaths, PanicsAndEventsNameTheirFileFromTheSourceRoot) {
  constexpr std::string_view kThisFile = "platform/runtime/tests/task_span_test.cpp";
  EXPECT_EQ(std::string_view(std::source_location::current().file_name()), kThisFile);

  auto capture = std::make_shared<plog::testing::Capture>();
  auto subscribed = plog::add_subscriber(capture);
  MVI_INFO(kTarget, "here");
  ASSERT_EQ(capture->count("here"), 1u);
  EXPECT_EQ(std::string_view(capture->first("here")->location.file_name()), kThisFile);

  std::optional<PanicInfo> seen;
  std::mutex mutex;
  set_panic_hook([&](const PanicInfo& info) {
    std::lock_guard lock(mutex);
    seen = info;
  });
  auto rt = Runtime::start({.io_threads = 1, .blocking_threads = 1}).value();
  auto r = rt->spawn([]() -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("failed");
  }()).join_blocking();
  set_panic_hook({});
  ASSERT_FALSE(r);
  std::lock_guard lock(mutex);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->location.file, kThisFile);
  EXPECT_EQ(seen->text().rfind(fmt::format("panicked at {}:", kThisFile), 0), 0u) << seen->text();
}

}  // namespace
