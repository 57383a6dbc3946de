#pragma once
// Tasks: coroutines spawned on an executor, each on a strand of its own and in the span that
// was current where it was spawned, with a handle that can be awaited, aborted (the
// cancellation reaches the task at its next await) or detached.
#include "platform/runtime/registration.hpp"
#include "platform/runtime/span_executor.hpp"
#include "platform/runtime/waker.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <tl/expected.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace platform::runtime {

// Why a task gave no value.
struct JoinError {
  enum class Kind { Cancelled, Panicked };
  Kind kind = Kind::Cancelled;
  std::string what;  // the exception's text for a panic

  static JoinError cancelled() { return {Kind::Cancelled, {}}; }
  static JoinError panicked(std::string what) { return {Kind::Panicked, std::move(what)}; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  bool is_panic() const { return kind == Kind::Panicked; }
  // "the task stopped unexpectedly: {what}" or "the task was cancelled".
  std::string message() const;
  // Panicked("...") or Cancelled.
  std::string log_form() const;
};

template <class T>
using JoinResult = tl::expected<T, JoinError>;

// Where a panic happened: a task's or a blocking job's spawn site, the place of a fatal stop.
struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  static PanicLocation of(const std::source_location& where);
};

struct PanicInfo {
  PanicLocation location;
  std::string message;
  // "panicked at file:line:column:\n{message}"
  std::string text() const;
};

// Called for every task or blocking job that ends with an exception, before its handle sees
// the join error, and for every fatal stop. The telemetry panic report hangs here.
using PanicHook = std::function<void(const PanicInfo& info)>;
void set_panic_hook(PanicHook hook);
// The hook installed now (empty when none), so a new hook can call it after its own work.
PanicHook panic_hook();
void report_task_panic(const PanicInfo& info);
// What happens to a panic when no hook is installed: "thread '{name}' {text}" on stderr.
void print_panic(const PanicInfo& info);
// Stops the program: the panic goes to the hook (or is printed when there is none), then the
// process aborts.
[[noreturn]] void fatal_stop(std::string message, std::source_location where = std::source_location::current());
std::string describe_exception(const std::exception_ptr& e);

namespace detail {

struct TaskStateBase : std::enable_shared_from_this<TaskStateBase> {
  virtual ~TaskStateBase() = default;
  virtual void end_cancelled() = 0;
  // Asks the task to stop unless it was asked already; false once it has finished.
  virtual bool abort_once() = 0;
};

// Ends, as cancelled, every task of an execution context that has not finished when the
// context goes away. The frames of such tasks are not always destroyed (Asio may leave a
// frame on a strand that has already shut down), so their handles must not wait on that.
class TaskRegistry : public asio::execution_context::service {
 public:
  using key_type = TaskRegistry;
  inline static asio::execution_context::id id;
  explicit TaskRegistry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void add(const std::shared_ptr<TaskStateBase>& state) {
    std::lock_guard lock(mutex_);
    if (tasks_.size() >= prune_at_) {
      std::erase_if(tasks_, [](const std::weak_ptr<TaskStateBase>& w) { return w.expired(); });
      prune_at_ = std::max<std::size_t>(64, tasks_.size() * 2);
    }
    tasks_.push_back(state);
  }

  // Asks every task not asked yet to stop; the number that have not finished.
  std::size_t abort_all() {
    std::vector<std::shared_ptr<TaskStateBase>> live;
    {
      std::lock_guard lock(mutex_);
      for (auto& w : tasks_) {
        if (auto s = w.lock()) live.push_back(std::move(s));
      }
    }
    std::size_t unfinished = 0;
    for (auto& s : live) {
      if (s->abort_once()) ++unfinished;
    }
    return unfinished;
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<TaskStateBase>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& w : tasks) {
      if (auto s = w.lock()) s->end_cancelled();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<TaskStateBase>> tasks_;
  std::size_t prune_at_ = 64;
};

template <class T>
struct TaskState final : TaskStateBase {
  void end_cancelled() override { finish(tl::unexpected(JoinError::cancelled())); }

  // The cancellation is emitted on the task's strand, where its slot handlers run.
  void abort(bool once) {
    std::function<void(std::function<void()>)> poster;
    {
      std::lock_guard lock(mutex);
      if (result) return;
      if (abort_requested.exchange(true) && once) return;
      poster = post_to_task;
    }
    auto self = std::static_pointer_cast<TaskState>(shared_from_this());
    if (poster) poster([s = std::move(self)] { s->signal.emit(asio::cancellation_type::terminal); });
  }
  bool abort_once() override {
    abort(true);
    return !finished();
  }

  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<JoinResult<T>> result;
  WakerList wakers;
  std::atomic<bool> abort_requested{false};
  asio::cancellation_signal signal;  // emitted only on the task's strand
  // Posts onto the task's strand. Dropped when the task ends, so a handle that outlives the
  // runtime holds nothing of it.
  std::function<void(std::function<void()>)> post_to_task;

  void finish(JoinResult<T> r) {
    std::vector<std::shared_ptr<Waker>> ws;
    std::function<void(std::function<void()>)> poster;
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result.emplace(std::move(r));
      ws = wakers.snapshot();
      poster = std::move(post_to_task);
      post_to_task = nullptr;
    }
    done_cv.notify_all();
    wake_all(ws);
  }
  bool finished() {
    std::lock_guard lock(mutex);
    return result.has_value();
  }
};

// Ends the state as cancelled if the task's frame is destroyed without having finished (the
// runtime was shut down while the task waited).
template <class T>
struct FinishGuard {
  std::shared_ptr<TaskState<T>> state;
  FinishGuard(std::shared_ptr<TaskState<T>> s) : state(std::move(s)) {}
  FinishGuard(FinishGuard&&) noexcept = default;
  FinishGuard& operator=(FinishGuard&&) = delete;
  ~FinishGuard() {
    if (state) state->finish(tl::unexpected(JoinError::cancelled()));
  }
};

template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> task, std::shared_ptr<TaskState<T>> state, std::source_location spawned_at) {
  FinishGuard<T> guard{state};
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->finish({});
    } else {
      state->finish(co_await std::move(task));
    }
  } catch (...) {
    auto e = std::current_exception();
    if (state->abort_requested.load()) {
      state->finish(tl::unexpected(JoinError::cancelled()));
    } else {
      auto what = describe_exception(e);
      report_task_panic({PanicLocation::of(spawned_at), what});
      state->finish(tl::unexpected(JoinError::panicked(what)));
    }
  }
}

}  // namespace detail

// Asks every task spawned on an executor of `context` to stop, each once, and gives the number
// not finished yet. The context's jobs must run for them to see it: whoever runs them asks
// again until none is left, so tasks spawned by the ones ending are asked too.
inline std::size_t abort_tasks_of(asio::execution_context& context) {
  if (!asio::has_service<detail::TaskRegistry>(context)) return 0;
  return asio::use_service<detail::TaskRegistry>(context).abort_all();
}

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  // Dropping a handle detaches the task: it runs on.
  ~JoinHandle() = default;

  explicit operator bool() const { return state_ != nullptr; }

  // Asks the task to stop: it sees the cancellation at its next await and its handle then
  // yields JoinError::cancelled(). A task that has finished is left alone.
  void abort() const {
    if (state_) state_->abort(false);
  }

  void detach() { state_.reset(); }

  bool is_finished() const { return state_ && state_->finished(); }

  // Waits for the task's outcome. The outcome is moved out: join once.
  asio::awaitable<JoinResult<T>> join() {
    auto state = state_;
    auto waker = std::make_shared<Waker>();
    {
      std::lock_guard lock(state->mutex);
      state->wakers.add(waker);
    }
    Registration reg([state, w = waker.get()] {
      std::lock_guard lock(state->mutex);
      state->wakers.remove(w);
    });
    while (!state->finished()) co_await waker->wait();
    std::lock_guard lock(state->mutex);
    co_return take(*state);
  }

  // For threads outside the runtime (tests, shutdown paths). Never call it on an io thread.
  JoinResult<T> join_blocking() {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    state->done_cv.wait(lock, [&] { return state->result.has_value(); });
    return take(*state);
  }

  Registration watch(const std::shared_ptr<Waker>& waker) const {
    {
      std::lock_guard lock(state_->mutex);
      state_->wakers.add(waker);
    }
    if (state_->finished()) waker->wake();
    return Registration([state = state_, w = waker.get()] {
      std::lock_guard lock(state->mutex);
      state->wakers.remove(w);
    });
  }

 private:
  static JoinResult<T> take(detail::TaskState<T>& s) {
    JoinResult<T> out = std::move(*s.result);
    return out;
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns `task` on a strand of `ex`. The task runs in the span current here, on every thread
// it resumes on. A panic of the task is reported at `spawned_at`.
template <class T, class Executor>
JoinHandle<T> spawn(const Executor& ex, asio::awaitable<T> task,
                    std::source_location spawned_at = std::source_location::current()) {
  SpanExecutor task_ex(asio::make_strand(ex), log::current_span());
  auto state = std::make_shared<detail::TaskState<T>>();
  asio::use_service<detail::TaskRegistry>(asio::query(ex, asio::execution::context)).add(state);
  state->post_to_task = [task_ex](std::function<void()> f) { asio::post(task_ex, std::move(f)); };
  asio::co_spawn(task_ex, detail::run_task<T>(std::move(task), state, spawned_at),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                   // Runs on the strand: the slot handler co_spawn installed goes with the task.
                   state->signal.slot().clear();
                 }));
  return JoinHandle<T>(std::move(state));
}

}  // namespace platform::runtime
