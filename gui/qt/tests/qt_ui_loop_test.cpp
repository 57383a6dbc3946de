#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/ui/entity.hpp"

#include <platform/runtime/runtime.hpp>

#include <QApplication>
#include <QElapsedTimer>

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

}  // namespace
}  // namespace marrowby_vi_gui::qt
