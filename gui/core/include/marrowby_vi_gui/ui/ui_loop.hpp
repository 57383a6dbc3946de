#pragma once
// The UI thread's executor. UI tasks are coroutines like the runtime's tasks: they await join
// handles, channels and timers and always resume on the UI thread. The app backs the executor
// with Qt's event loop; tests back it with a queue they drain.
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/executor_work_guard.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace marrowby_vi_gui::ui {

using Job = std::function<void()>;

// What runs UI jobs. post() may be called from any thread; the job runs later on the UI thread.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  virtual void post(Job job) = 0;
  // The io context whose services back timers made on the UI executor. It must be run by some
  // thread; a timer's completion is then posted back to the UI loop.
  virtual asio::execution_context& io_context() = 0;
  // On the UI thread: runs the jobs posted, waiting for posts from other threads, until `done`
  // holds or `limit` passes; whether `done` held.
  virtual bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;
};

// Ends the UI tasks of `loop`: each is asked to stop, and the loop runs until every one has
// ended (its frame gone with what it held) or `limit` passes; false when some task outlived
// it. At quit this runs while the runtime the tasks wait on still runs.
bool end_ui_tasks(UiLoop& loop, std::chrono::milliseconds limit);

class UiExecutor {
 public:
  explicit UiExecutor(UiLoop* loop) noexcept : loop_(loop) {}

  template <class F>
  void execute(F f) const {
    // Asio hands over move-only function objects; the loop takes copyable jobs.
    auto holder = std::make_shared<F>(std::move(f));
    loop_->post([holder] { std::move (*holder)(); });
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept { return loop_->io_context(); }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  UiExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  bool operator==(const UiExecutor& other) const noexcept { return loop_ == other.loop_; }
  bool operator!=(const UiExecutor& other) const noexcept { return loop_ != other.loop_; }

  UiLoop* loop() const noexcept { return loop_; }

 private:
  UiLoop* loop_;
};

// The tests' UI loop: jobs wait in a queue until the test drains it on its own thread, which
// plays the UI thread. Timers run on a small io thread of its own and post their completions here.
class QueueUiLoop final : public UiLoop {
 public:
  QueueUiLoop();
  ~QueueUiLoop() override;

  void post(Job job) override;
  asio::execution_context& io_context() override { return io_; }

  // Runs queued jobs (and the jobs they post) until the queue is empty; the number run.
  std::size_t drain();
  // Drains, waiting for posts from other threads, until `done` holds or the time limit passes.
  bool drain_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    return drain_until(done, limit);
  }
  std::size_t pending() const;

 private:
  std::optional<Job> take();
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Job> jobs_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
};

}  // namespace marrowby_vi_gui::ui
