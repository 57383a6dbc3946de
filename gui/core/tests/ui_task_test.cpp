#include "marrowby_vi_gui/ui/entity.hpp"
#include "marrowby_vi_gui/ui/testing/parked_task.hpp"

#include <platform/runtime/channel.hpp>
#include <platform/runtime/runtime.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace marrowby_vi_gui::ui {
namespace {

namespace rt = platform::runtime;
using namespace std::chrono_literals;

struct Model {
  int result = 0;
  std::thread::id applied_on;
};

class UiTaskTest : public ::testing::Test {
 protected:
  std::unique_ptr<rt::Runtime> runtime = *rt::Runtime::start({.io_threads = 2, .blocking_threads = 2});
  QueueUiLoop loop;
  App app{loop};
};

asio::awaitable<int> compute_on_runtime() {
  co_await rt::sleep_for(1ms);
  co_return 42;
}

asio::awaitable<void> fetch_and_apply(rt::JoinHandle<int> work, WeakEntity<Model> weak, bool* finished) {
  auto result = co_await work.join();
  weak.update([&](Model& m, Context<Model>& cx) {
    m.result = result.value_or(-1);
    m.applied_on = std::this_thread::get_id();
    cx.notify();
  });
  *finished = true;
}

TEST_F(UiTaskTest, AwaitsARuntimeTaskAndResumesOnTheUiThread) {
  auto model = app.new_entity(Model{});
  bool finished = false;
  auto work = runtime->spawn(compute_on_runtime());
  auto task = fetch_and_apply(std::move(work), model.downgrade(), &finished);
  auto handle = spawn_ui_task(app, std::move(task));
  ASSERT_TRUE(loop.drain_until([&] { return finished; }));
  EXPECT_EQ(model.read().result, 42);
  EXPECT_EQ(model.read().applied_on, std::this_thread::get_id());
}

TEST_F(UiTaskTest, DropsTheResultWhenTheEntityIsGone) {
  auto model = std::make_optional(app.new_entity(Model{}));
  auto weak = model->downgrade();
  bool finished = false;
  auto [tx, rx] = rt::oneshot<int>();
  auto gate = runtime->spawn([](rt::OneShotReceiver<int> r) -> asio::awaitable<int> {
    auto v = co_await r.recv();
    co_return v.value_or(0);
  }(std::move(rx)));
  auto task = fetch_and_apply(std::move(gate), weak, &finished);
  auto handle = spawn_ui_task(app, std::move(task));
  loop.drain();
  model.reset();  // the view went away while the work ran
  tx.send(7);
  ASSERT_TRUE(loop.drain_until([&] { return finished; }));
  EXPECT_FALSE(weak.alive());
}

asio::awaitable<void> timed(int* ticks, std::thread::id* where) {
  for (int i = 0; i < 3; ++i) {
    co_await rt::sleep_for(1ms);
    ++*ticks;
    *where = std::this_thread::get_id();
  }
}

TEST_F(UiTaskTest, TimersOnTheUiExecutorResumeOnTheUiThread) {
  int ticks = 0;
  std::thread::id where;
  auto task = timed(&ticks, &where);
  auto handle = spawn_ui_task(app, std::move(task));
  ASSERT_TRUE(loop.drain_until([&] { return ticks == 3; }));
  EXPECT_EQ(where, std::this_thread::get_id());
}

asio::awaitable<int> sum_channel(rt::Receiver<int> rx) {
  int sum = 0;
  while (auto v = co_await rx.recv()) sum += *v;
  co_return sum;
}

asio::awaitable<void> feed(rt::Sender<int> tx) {
  for (int i = 1; i <= 10; ++i) {
    auto op = tx.send(i);
    co_await std::move(op);
  }
}

TEST_F(UiTaskTest, ReceivesFromAChannelFedByTheRuntime) {
  auto [tx, rx] = rt::bounded_channel<int>(2);
  auto ui = spawn_ui_task(app, sum_channel(std::move(rx)));
  runtime->spawn(feed(std::move(tx))).detach();
  ASSERT_TRUE(loop.drain_until([&] { return ui.is_finished(); }));
  auto joined = spawn_ui_task(app, [](rt::JoinHandle<int> h) -> asio::awaitable<int> {
    auto r = co_await h.join();
    co_return r.value_or(-1);
  }(std::move(ui)));
  ASSERT_TRUE(loop.drain_until([&] { return joined.is_finished(); }));
  EXPECT_EQ(joined.join_blocking().value_or(0), 55);
}

using testing::parked_on;

// A loop that goes while a UI task is still parked on it takes the task with it, frame and
// all: nothing of it is left for a value sent later or a later runtime's teardown to find.
TEST(UiLoopEnd, ALoopThatGoesTakesItsParkedTasksWithIt) {
  int dropped = 0;
  auto [tx, rx] = rt::unbounded_channel<int>();
  rt::JoinHandle<void> handle;
  {
    QueueUiLoop loop;
    App app(loop);
    handle = spawn_ui_task(app, parked_on(std::move(rx), dropped));
    loop.drain();
    ASSERT_FALSE(handle.is_finished());
  }
  EXPECT_EQ(dropped, 1);
  auto r = handle.join_blocking();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  tx.send_now(1);
  auto later = rt::Runtime::start({.io_threads = 1, .blocking_threads = 1});
  ASSERT_TRUE(later);
  later->reset();
}

}  // namespace
}  // namespace marrowby_vi_gui::ui
