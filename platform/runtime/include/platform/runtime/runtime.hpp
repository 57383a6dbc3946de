#pragma once
// The process's async runtime: a pool of io threads named "marrowby-vi-io" running the tasks,
// and a separate pool for blocking work (USB listing and opening, serial flashing, curl).
#include "platform/runtime/cancellation_token.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/time.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform::runtime {

struct RuntimeConfig {
  unsigned io_threads = 0;        // 0: one per core, at least 2
  unsigned blocking_threads = 8;  // jobs beyond this wait their turn
  std::string thread_name = "marrowby-vi-io";
};

class Runtime {
 public:
  // Starts the threads; an error text when the system refuses them.
  static tl::expected<std::unique_ptr<Runtime>, std::string> start(RuntimeConfig config = {});

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down: tasks that have not finished are dropped at their current await, running
  // blocking jobs are waited for.
  ~Runtime();

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  template <class T>
  JoinHandle<T> spawn(asio::awaitable<T> task, std::source_location spawned_at = std::source_location::current()) {
    return runtime::spawn(executor(), std::move(task), spawned_at);
  }

  // Runs `job` on the blocking pool, in the span current here. An exception it throws is its
  // panic, reported at `spawned_at`.
  template <class F, class R = std::invoke_result_t<F>>
  JoinHandle<R> spawn_blocking(F job, std::source_location spawned_at = std::source_location::current()) {
    auto state = std::make_shared<detail::TaskState<R>>();
    asio::use_service<detail::TaskRegistry>(blocking_).add(state);
    // The guard travels with the job: a job dropped unrun at shutdown still ends its handle.
    asio::post(blocking_, [state, guard = detail::FinishGuard<R>{state}, job = std::move(job), spawned_at,
                           span = log::current_span()]() mutable {
      log::CurrentSpanScope in_span(span);
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          state->finish({});
        } else {
          state->finish(job());
        }
      } catch (...) {
        auto what = describe_exception(std::current_exception());
        report_task_panic({PanicLocation::of(spawned_at), what});
        state->finish(tl::unexpected(JoinError::panicked(what)));
      }
    });
    return JoinHandle<R>(std::move(state));
  }

  // Stops the pools and joins their threads. Idempotent; must not run on one of them.
  void shutdown();

 private:
  explicit Runtime(RuntimeConfig config);
  // Drops the tasks parked on a Waker, which the io_context does not own.
  void drop_parked_tasks();
  RuntimeConfig config_;
  asio::io_context io_;
  asio::io_context blocking_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_work_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// Names the calling thread (as far as the system allows: 15 characters on Linux).
void set_current_thread_name(const std::string& name);
std::string current_thread_name();

}  // namespace platform::runtime
