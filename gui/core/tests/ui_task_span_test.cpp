// A UI task runs in the span that was current where it was spawned, at each of its resumptions
// on the UI thread, whatever span the UI thread is in when it runs the task's jobs.
#include "marrowby_vi_gui/ui/entity.hpp"

#include <platform/log/testing/capture.hpp>
#include <platform/runtime/runtime.hpp>

#include <gtest/gtest.h>

#include <set>

namespace marrowby_vi_gui::ui {
namespace {

namespace rt = platform::runtime;
namespace log = platform::log;
using namespace std::chrono_literals;

constexpr const char* kTarget = "marrowby_vi_gui::test";

asio::awaitable<void> log_around_waits(rt::Runtime* runtime, const char* message, bool* done) {
  for (int i = 0; i < 3; ++i) {
    MVI_INFO(kTarget, message, {"i", i});
    // Runtime work, then back on the UI thread.
    auto work = runtime->spawn([]() -> asio::awaitable<void> { co_await rt::sleep_for(1ms); }());
    (void)co_await work.join();
    co_await rt::sleep_for(1ms);
  }
  *done = true;
}

TEST(UiTaskSpan, EachUiTaskKeepsItsOwnSpanWhateverTheUiThreadIsIn) {
  auto capture = std::make_shared<log::testing::Capture>();
  auto subscribed = log::add_subscriber(capture);
  auto runtime = *rt::Runtime::start({.io_threads = 2, .blocking_threads = 1});
  QueueUiLoop loop;
  App app{loop};

  bool in_done = false, out_done = false;
  log::Span step(log::Level::Info, kTarget, "step");
  rt::JoinHandle<void> inside;
  {
    const auto in_step = step.enter();
    inside = spawn_ui_task(app, log_around_waits(runtime.get(), "inside", &in_done));
  }
  auto outside = spawn_ui_task(app, log_around_waits(runtime.get(), "outside", &out_done));

  // The UI thread runs the tasks' jobs while some other span of its own is current.
  log::Span other(log::Level::Info, kTarget, "other");
  {
    const auto in_other = other.enter();
    ASSERT_TRUE(loop.drain_until([&] { return in_done && out_done; }));
    EXPECT_EQ(log::current_span(), other.id()) << "the UI thread's own span comes back after each job";
  }

  auto parents = [&](std::string_view message) {
    std::set<log::SpanId> out;
    for (const auto& e : capture->with_message(message)) out.insert(e.parent);
    return out;
  };
  EXPECT_EQ(capture->count("inside"), 3u);
  EXPECT_EQ(parents("inside"), std::set<log::SpanId>{step.id()});
  EXPECT_EQ(capture->count("outside"), 3u);
  EXPECT_EQ(parents("outside"), std::set<log::SpanId>{0});
  runtime->shutdown();
}

}  // namespace
}  // namespace marrowby_vi_gui::ui
