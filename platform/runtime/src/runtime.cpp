/*
 * Runs one asio context for coroutines and another for blocking jobs, with a group of named
 * threads on each, and holds the process-wide panic hook and the registry of parked wakers.
 * Runtime::start sets up both contexts and their threads; the destructor stops and joins them,
 * drops coroutines parked on wakers, then lets the contexts go. That order matters, because a
 * parked coroutine must be released while its context still exists.
 */
#include "platform/runtime/runtime.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace platform::runtime {

namespace {
std::mutex g_panic_hook_mutex;
PanicHook g_panic_hook;
}  // namespace

std::string JoinError::message() const {
  if (kind == Kind::Cancelled) return "the task was cancelled";
  return fmt::format("the task stopped unexpectedly: {}", what);
}

std::string JoinError::log_form() const {
  if (kind == Kind::Cancelled) return "Cancelled";
  return fmt::format("Panicked({:?})", what);
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_panic_hook_mutex);
  g_panic_hook = std::move(hook);
}

PanicHook panic_hook() {
  std::lock_guard lock(g_panic_hook_mutex);
  return g_panic_hook;
}

PanicLocation PanicLocation::of(const std::source_location& where) {
  return {where.file_name(), where.line(), where.column()};
}

std::string PanicInfo::text() const {
  return fmt::format("panicked at {}:{}:{}:\n{}", location.file, location.line, location.column, message);
}

void report_task_panic(const PanicInfo& info) {
  // The hook is called on a copy, after the lock is released, so a hook that itself calls
  // panic_hook() or set_panic_hook() does not deadlock on the mutex.
  PanicHook hook;
  {
    std::lock_guard lock(g_panic_hook_mutex);
    hook = g_panic_hook;
  }
  if (hook) hook(info);
}

void print_panic(const PanicInfo& info) {
  std::fprintf(stderr, "thread '%s' %s\n", current_thread_name().c_str(), info.text().c_str());
  std::fflush(stderr);
}

void fatal_stop(std::string message, std::source_location where) {
  const PanicInfo info{PanicLocation::of(where), std::move(message)};
  if (panic_hook()) {
    report_task_panic(info);
  } else {
    print_panic(info);
  }
  std::abort();
}

// `e` must hold an exception: std::rethrow_exception on a null pointer is undefined behaviour.
std::string describe_exception(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

namespace detail {
ParkedWakers& parked_wakers() {
  static ParkedWakers registry;
  return registry;
}
}  // namespace detail

// Never inlined into a coroutine: clang may keep a thread-local's address across a suspension.
[[gnu::noinline]] bool coin_flip() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return (rng() & 1u) != 0;
}

void set_current_thread_name(const std::string& name) {
  // Linux rejects a name longer than 15 bytes plus the terminator instead of cutting it, so the
  // cut is made here.
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

std::string current_thread_name() {
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

Runtime::Runtime(RuntimeConfig config) : config_(std::move(config)) {}

tl::expected<std::unique_ptr<Runtime>, std::string> Runtime::start(RuntimeConfig config) {
  unsigned io_threads = config.io_threads;
  // hardware_concurrency() may return 0 when the count is unknown; the floor gives 2 threads then,
  // while 8 hardware threads give 8.
  if (io_threads == 0) io_threads = std::max(2u, std::thread::hardware_concurrency());
  unsigned blocking_threads = std::max(1u, config.blocking_threads);
  std::unique_ptr<Runtime> rt(new Runtime(std::move(config)));
  // Without these work guards run() would return as soon as a context had nothing to do, and its
  // threads would end before the first job.
  rt->io_work_.emplace(rt->io_.get_executor());
  rt->blocking_work_.emplace(rt->blocking_.get_executor());
  try {
    for (unsigned i = 0; i < io_threads; ++i) {
      rt->threads_.emplace_back([r = rt.get()] {
        set_current_thread_name(r->config_.thread_name);
        r->io_.run();
      });
    }
    for (unsigned i = 0; i < blocking_threads; ++i) {
      rt->threads_.emplace_back([r = rt.get()] {
        set_current_thread_name(r->config_.thread_name);
        r->blocking_.run();
      });
    }
  } catch (const std::system_error& e) {
    rt->shutdown();
    return tl::unexpected(std::string(e.what()));
  }
  return rt;
}

// Jobs already running are waited for, while queued ones stay queued until the contexts are
// destroyed. Must not be called on one of the runtime's own threads, which would have to join
// itself.
void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  io_work_.reset();
  blocking_work_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void drop_parked_tasks_of(const asio::execution_context& context) {
  // Strong references are collected under the registry lock but used after it: take_parked_on
  // locks the waker first and the registry second, so calling it inside would reverse that order.
  // A waker already being destroyed fails to lock and is skipped.
  std::vector<std::shared_ptr<Waker>> wakers;
  {
    auto& parked = detail::parked_wakers();
    std::lock_guard lock(parked.mutex);
    for (Waker* w : parked.wakers) {
      if (auto alive = w->weak_from_this().lock()) wakers.push_back(std::move(alive));
    }
  }
  // Each completion dropped here queues its coroutine's destruction on its executor, which
  // destroys it when its context goes.
  for (auto& w : wakers) w->take_parked_on(context);
}

void Runtime::drop_parked_tasks() { drop_parked_tasks_of(io_); }

Runtime::~Runtime() {
  shutdown();
  drop_parked_tasks();
  // The io_contexts' destructors destroy what is still queued: coroutine frames of unfinished
  // tasks go here, which marks their handles as cancelled. Blocking jobs go first, as their
  // completions may be queued on the io side.
}

}  // namespace platform::runtime
