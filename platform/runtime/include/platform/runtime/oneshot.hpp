/*
 * Passes one value through a state block that both ends share by shared_ptr and guard with its
 * mutex. Sending or releasing the sender clears sender_alive and wakes the registered wakers. The
 * receiver waits until a value is there or that flag is down, then moves the value out. Releasing
 * the receiver clears its own flag, which makes a later send return false.
 */
#pragma once
// A single value from one sender to one receiver. A sender released without sending is seen
// by the receiver as "released" (an empty result), never as a hang.
#include "platform/runtime/registration.hpp"
#include "platform/runtime/waker.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace platform::runtime {

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  // Cleared by a send as well as by a release, so false alone does not mean that no value came.
  bool sender_alive = true;
  bool receiver_alive = true;
  WakerList wakers;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotSender() { reset(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Fires once; false when the receiver is gone (the value is dropped).
  bool send(T value) {
    // Taking the pointer out makes a second send return false and leaves the destructor's reset
    // nothing to do.
    auto state = std::move(state_);
    if (!state) return false;
    std::vector<std::shared_ptr<Waker>> wakers;
    bool delivered;
    {
      std::lock_guard lock(state->mutex);
      // Read under the lock that also covers storing the value, so the receiver cannot leave in
      // between. True means stored, not yet taken.
      delivered = state->receiver_alive;
      if (delivered) state->value.emplace(std::move(value));
      state->sender_alive = false;
      wakers = state->wakers.snapshot();
    }
    wake_all(wakers);
    return delivered;
  }

  void reset() {
    auto state = std::move(state_);
    if (!state) return;
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      wakers = state->wakers.snapshot();
    }
    wake_all(wakers);
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { reset(); }

  explicit operator bool() const { return state_ != nullptr; }

  void reset() {
    auto state = std::move(state_);
    if (!state) return;
    // Declared after state, so the mutex is unlocked before what may be the last reference to it
    // goes.
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    state->value.reset();
  }

  // True once the value came or the sender was released.
  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value() || !state_->sender_alive;
  }

  // The value, or nothing when the sender was released without sending.
  asio::awaitable<std::optional<T>> recv() {
    auto waker = std::make_shared<Waker>();
    auto reg = watch(waker);
    while (!is_ready()) co_await waker->wait();
    // Declared after reg, so it unlocks first: reg's undo locks the same mutex and would otherwise
    // deadlock. A further recv finds the value gone and the sender released, and returns empty at
    // once.
    std::lock_guard lock(state_->mutex);
    co_return std::exchange(state_->value, std::nullopt);
  }

  // Takes the value if it is there; nothing otherwise.
  std::optional<T> try_take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

  Registration watch(const std::shared_ptr<Waker>& waker) const {
    bool ready;
    {
      // Adding and checking under one lock leaves no gap: a send before it shows in ready, a later
      // one finds the waker in its snapshot.
      std::lock_guard lock(state_->mutex);
      state_->wakers.add(waker);
      ready = state_->value.has_value() || !state_->sender_alive;
    }
    if (ready) waker->wake();
    // The captured shared_ptr keeps the mutex alive even if the receiver goes before the
    // registration.
    return Registration([state = state_, w = waker.get()] {
      std::lock_guard lock(state->mutex);
      state->wakers.remove(w);
    });
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace platform::runtime
