#pragma once
// A broadcast cancellation switch: clones share one flag; cancelling is final.
#include "platform/runtime/registration.hpp"
#include "platform/runtime/waker.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::runtime {

class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  void cancel() const {
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->cancelled.exchange(true)) return;
      wakers = state_->wakers.snapshot();
    }
    wake_all(wakers);
  }

  bool is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

  // Completes at once when already cancelled.
  asio::awaitable<void> cancelled() const {
    if (is_cancelled()) co_return;
    auto waker = std::make_shared<Waker>();
    auto reg = watch(waker);
    while (!is_cancelled()) co_await waker->wait();
  }

  // Wakes `waker` when the token is cancelled (at once if it already is).
  Registration watch(const std::shared_ptr<Waker>& waker) const {
    {
      std::lock_guard lock(state_->mutex);
      state_->wakers.add(waker);
    }
    if (is_cancelled()) waker->wake();
    return Registration([state = state_, w = waker.get()] {
      std::lock_guard lock(state->mutex);
      state->wakers.remove(w);
    });
  }

  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    WakerList wakers;
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform::runtime
