#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/ui/entity.hpp"
#include "marrowby_vi_gui/ui/testing/parked_task.hpp"

#include <platform/runtime/channel.hpp>
#include <platform/runtime/time.hpp>
#include <platform/runtime/runtime.hpp>

#include <QApplication>
#include <QElapsedTimer>

#include <asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace marrowby_vi_gui::qt {
namespace {

namespace rt = platform::runtime;
using namespace std::chrono_literals;

asio::awaitable<std::thread::id> on_runtime() {
  co_await rt::sleep_for(1ms);
  co_return std::this_thread::get_id();
}

struct Seen {
  std::thread::id worker;
  std::thread::id resumed;
  int ticks = 0;
  bool done = false;
};

asio::awaitable<void> ui_task(rt::JoinHandle<std::thread::id> work, Seen* seen) {
  auto r = co_await work.join();
  seen->worker = r.value_or(std::thread::id());
  seen->resumed = std::this_thread::get_id();
  for (int i = 0; i < 2; ++i) {
    co_await rt::sleep_for(1ms);  // a timer made on the UI executor
    if (std::this_thread::get_id() == seen->resumed) ++seen->ticks;
  }
  seen->done = true;
}

// On Qt's event loop a UI task awaits runtime work and timers and always resumes on the main
// thread.
TEST(QtUiLoop, UiTasksResumeOnTheMainThread) {
  auto runtime = *rt::Runtime::start({.io_threads = 2, .blocking_threads = 1});
  QtUiLoop loop(qApp);
  ui::App app(loop);
  Seen seen;
  auto task = ui_task(runtime->spawn(on_runtime()), &seen);
  auto handle = ui::spawn_ui_task(app, std::move(task));
  QElapsedTimer t;
  t.start();
  while (!seen.done && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(seen.done);
  EXPECT_NE(seen.worker, std::this_thread::get_id());
  EXPECT_EQ(seen.resumed, std::this_thread::get_id());
  EXPECT_EQ(seen.ticks, 2);
}

// Jobs posted after close() are dropped, never run on a gone target.
TEST(QtUiLoop, ClosedLoopDropsJobs) {
  QtUiLoop loop(qApp);
  bool ran = false;
  loop.close();
  loop.post([&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

using ui::testing::Dropped;
using ui::testing::parked_on;

// Stopped, it starts another task that parks: that one must be asked too.
asio::awaitable<void> sleeping(ui::App& app, rt::Receiver<int> rx, int& dropped) {
  Dropped d{dropped};
  try {
    co_await rt::sleep_for(1h);  // a UI timer: its end is posted from the timer's thread
  } catch (const std::system_error&) {
    ui::spawn_ui_task(app, parked_on(std::move(rx), dropped)).detach();
    throw;
  }
}

// At quit the UI tasks end on the loop itself, frames and all, whatever they wait on.
TEST(QtUiLoop, EndingTheUiTasksEndsEveryTaskItRuns) {
  QtUiLoop loop(qApp);
  ui::App app(loop);
  int dropped = 0;
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto [later_tx, later_rx] = rt::unbounded_channel<int>();
  auto parked = ui::spawn_ui_task(app, parked_on(std::move(rx), dropped));
  auto sleeper = ui::spawn_ui_task(app, sleeping(app, std::move(later_rx), dropped));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  ASSERT_FALSE(parked.is_finished());
  ASSERT_FALSE(sleeper.is_finished());

  EXPECT_TRUE(ui::end_ui_tasks(loop, 10s));
  EXPECT_EQ(dropped, 3);
  EXPECT_TRUE(parked.is_finished());
  EXPECT_TRUE(sleeper.is_finished());
  tx.send_now(1);  // nobody left to wake
  later_tx.send_now(1);
}

// A closed loop drops the UI tasks still parked on it; their frames go with the loop.
TEST(QtUiLoop, ALoopThatGoesTakesItsParkedTasksWithIt) {
  int dropped = 0;
  auto [tx, rx] = rt::unbounded_channel<int>();
  {
    QtUiLoop loop(qApp);
    ui::App app(loop);
    ui::spawn_ui_task(app, parked_on(std::move(rx), dropped)).detach();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    loop.close();
    EXPECT_EQ(dropped, 0);
  }
  EXPECT_EQ(dropped, 1);
  tx.send_now(1);
}

// A task that shrugs the stop off keeps the end waiting no longer than its limit.
TEST(QtUiLoop, EndingTheUiTasksGivesUpAtItsLimit) {
  QtUiLoop loop(qApp);
  ui::App app(loop);
  auto until_a_value = [](rt::Receiver<int> rx) -> asio::awaitable<void> {
    for (;;) {
      try {
        auto op = rx.recv();
        if (co_await std::move(op)) co_return;
      } catch (const std::system_error&) {
      }
      co_await asio::this_coro::reset_cancellation_state();
    }
  };
  auto [tx, rx] = rt::unbounded_channel<int>();
  auto task = ui::spawn_ui_task(app, until_a_value(std::move(rx)));
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(ui::end_ui_tasks(loop, 50ms));
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_FALSE(task.is_finished());
  tx.send_now(1);
  EXPECT_TRUE(loop.run_until([&] { return task.is_finished(); }, 10s));
}

}  // namespace
}  // namespace marrowby_vi_gui::qt
