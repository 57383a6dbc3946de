#pragma once
// The one waiting primitive the runtime's channels, one-shots, tokens and join handles share.
//
// A Waker is a reusable wake-up flag with at most one waiting coroutine. Sources (a channel's
// buffer, a token, a finished task) hold registered wakers and wake them when their state
// changes. A wake carries no value: the woken coroutine re-checks its sources, so a wake that
// is lost to a cancellation or raced by another wake loses nothing. That is what makes every
// wait here safe to abandon at any point.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::runtime {

class Waker;

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

namespace detail {

// Move-only type-erased completion `void(std::error_code)`.
class Completion {
 public:
  Completion() = default;
  template <class Handler>
  explicit Completion(Handler&& h) : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(h))) {}
  explicit operator bool() const { return impl_ != nullptr; }
  // Posts the handler to its own executor; the slot is cleared there, where cancellations are
  // emitted, so the two never race.
  void post(std::error_code ec) {
    auto impl = std::move(impl_);
    if (impl) impl->post(ec);
  }
  // Whether the waiting coroutine resumes on an executor of `context`.
  bool runs_on(const asio::execution_context& context) const { return impl_ && impl_->runs_on(context); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(std::error_code ec) = 0;
    virtual bool runs_on(const asio::execution_context& context) const = 0;
  };
  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : handler(std::move(h)) {}
    void post(std::error_code ec) override {
      auto ex = asio::get_associated_executor(handler);
      asio::defer(ex, [h = std::move(handler), ec]() mutable {
        asio::get_associated_cancellation_slot(h).clear();
        std::move(h)(ec);
      });
    }
    bool runs_on(const asio::execution_context& context) const override {
      auto ex = asio::get_associated_executor(handler);
      return &asio::query(ex, asio::execution::context) == &context;
    }
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

// Every Waker with a parked coroutine. A parked coroutine is owned by its Waker, not by the
// io_context, so a runtime torn down under it would never drop it, and a later wake would post
// into the freed context; the runtime drops the ones of its context while it still exists.
struct ParkedWakers {
  std::mutex mutex;  // taken after a Waker's own lock, never before it
  std::unordered_set<Waker*> wakers;
};
ParkedWakers& parked_wakers();

}  // namespace detail

// Drops the coroutines parked on a Waker that resume on `context`, unrun. Whoever owns a
// context calls it when the context stops running jobs for good (a runtime, a UI loop).
void drop_parked_tasks_of(const asio::execution_context& context);

class Waker : public std::enable_shared_from_this<Waker> {
 public:
  Waker() = default;
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker() {
    std::lock_guard lock(mutex_);
    unpark_locked();
  }

  // Takes the parked coroutine's completion when it resumes on `context`, without running it.
  detail::Completion take_parked_on(const asio::execution_context& context) {
    std::lock_guard lock(mutex_);
    if (!waiting_.runs_on(context)) return {};
    unpark_locked();
    return std::move(waiting_);
  }

  // Wakes the waiting coroutine, or marks the next wait to return at once.
  void wake() { wake_with({}); }

  // Waits until woken (or until the deadline, when one is given). A wake that came before the
  // wait makes it return at once. Throws asio's operation_aborted when the task is cancelled.
  asio::awaitable<void> wait(Deadline deadline = std::nullopt) {
    if (!deadline) {
      co_await park();
      co_return;
    }
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, *deadline);
    std::weak_ptr<Waker> weak = weak_from_this();
    timer->async_wait([weak](std::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->wake();
    });
    struct CancelTimer {
      std::shared_ptr<asio::steady_timer> t;
      ~CancelTimer() { t->cancel(); }
    } cancel_timer{timer};
    co_await park();
  }

 private:
  // The operation is made outside the co_await expression: g++ 12 can destroy temporaries of a
  // co_await expression twice, which here would drop a reference to the waker too many.
  asio::awaitable<void> park() {
    Waker* self = this;
    auto op = asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
        [self](auto handler) { self->start(std::move(handler)); }, asio::use_awaitable);
    co_await std::move(op);
  }

  template <class Handler>
  void start(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    if (woken_) {
      woken_ = false;
      lock.unlock();
      detail::Completion(std::move(handler)).post({});
      return;
    }
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this()](asio::cancellation_type) {
        if (auto self = weak.lock()) self->wake_with(asio::error::operation_aborted);
      });
    }
    waiting_ = detail::Completion(std::move(handler));
    auto& parked = detail::parked_wakers();
    std::lock_guard registry(parked.mutex);
    parked.wakers.insert(this);
    parked_ = true;
  }

  void unpark_locked() {
    if (!parked_) return;
    parked_ = false;
    auto& parked = detail::parked_wakers();
    std::lock_guard registry(parked.mutex);
    parked.wakers.erase(this);
  }

  void wake_with(std::error_code ec) {
    detail::Completion c;
    {
      std::lock_guard lock(mutex_);
      if (!waiting_) {
        if (!ec) woken_ = true;
        return;
      }
      c = std::move(waiting_);
      unpark_locked();
    }
    c.post(ec);
  }

  std::mutex mutex_;
  bool woken_ = false;
  bool parked_ = false;  // listed in parked_wakers()
  detail::Completion waiting_;
};

// A set of wakers to wake when a source's state changes. Owners guard it with their own lock.
class WakerList {
 public:
  void add(std::shared_ptr<Waker> w) { wakers_.push_back(std::move(w)); }
  void remove(const Waker* w) {
    std::erase_if(wakers_, [w](const std::shared_ptr<Waker>& p) { return p.get() == w; });
  }
  // Takes the wakers out so the owner can wake them after releasing its lock.
  std::vector<std::shared_ptr<Waker>> take() {
    std::vector<std::shared_ptr<Waker>> out;
    out.swap(wakers_);
    return out;
  }
  // Wakes without removing: for sources whose wakers stay registered across waits.
  std::vector<std::shared_ptr<Waker>> snapshot() const { return wakers_; }
  bool empty() const { return wakers_.empty(); }

 private:
  std::vector<std::shared_ptr<Waker>> wakers_;
};

inline void wake_all(const std::vector<std::shared_ptr<Waker>>& wakers) {
  for (const auto& w : wakers) w->wake();
}

// The saturating deadline: a duration that does not fit the clock means no deadline.
inline Deadline deadline_after(Clock::duration d) {
  auto now = Clock::now();
  if (d > Clock::time_point::max() - now) return std::nullopt;
  if (d < Clock::duration::zero()) return now;
  return now + d;
}

}  // namespace platform::runtime
