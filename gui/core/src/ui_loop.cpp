#include "marrowby_vi_gui/ui/ui_loop.hpp"

#include <platform/runtime/task.hpp>

namespace marrowby_vi_gui::ui {

static_assert(asio::execution::is_executor<UiExecutor>::value);

QueueUiLoop::QueueUiLoop() {
  work_.emplace(io_.get_executor());
  io_thread_ = std::thread([this] { io_.run(); });
}

QueueUiLoop::~QueueUiLoop() {
  work_.reset();
  io_.stop();
  io_thread_.join();
  // UI tasks still parked go with the loop too, and so do the jobs still queued (with the
  // coroutine frames they hold), on this thread, before the io context that holds their strands.
  platform::runtime::drop_parked_tasks_of(io_);
  for (;;) {
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(jobs_);
    }
    if (left.empty()) break;
  }
}

void QueueUiLoop::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  posted_.notify_all();
}

std::optional<Job> QueueUiLoop::take() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  Job j = std::move(jobs_.front());
  jobs_.pop_front();
  return j;
}

std::size_t QueueUiLoop::drain() {
  std::size_t n = 0;
  while (auto job = take()) {
    (*job)();
    ++n;
  }
  return n;
}

bool QueueUiLoop::drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!posted_.wait_until(lock, deadline, [this] { return !jobs_.empty(); })) {
      lock.unlock();
      drain();
      return done();
    }
  }
}

std::size_t QueueUiLoop::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

bool end_ui_tasks(UiLoop& loop, std::chrono::milliseconds limit) {
  auto& context = loop.io_context();
  return loop.run_until([&] { return platform::runtime::abort_tasks_of(context) == 0; }, limit);
}

}  // namespace marrowby_vi_gui::ui
