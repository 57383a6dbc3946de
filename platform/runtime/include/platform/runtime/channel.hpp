#pragma once
// Multi-producer, single-consumer channels, bounded and unbounded.
//
// Every value sent before the last sender is released is delivered; only then does the receiver
// see "closed". Releasing (or closing) the receiver discards what is buffered and makes every
// later send fail.
#include "platform/runtime/registration.hpp"
#include "platform/runtime/waker.hpp"

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace platform::runtime {

enum class SendStatus { Sent, Full, Closed };
enum class RecvStatus { Value, Empty, Closed };

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> buffer;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_open = true;
  WakerList readable;  // the receiver's wakers: a value arrived or the last sender left
  WakerList writable;  // senders' wakers: room was made or the receiver left
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      Sender copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Releases this sending end; the last one closes the channel for the receiver.
  void reset() {
    auto state = std::move(state_);
    if (!state) return;
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(state->mutex);
      if (--state->senders == 0) wakers = state->readable.snapshot();
    }
    wake_all(wakers);
  }

  // Queues `value` when there is room. On Full or Closed the value stays with the caller.
  SendStatus try_send(T& value) {
    if (!state_) return SendStatus::Closed;
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_open) return SendStatus::Closed;
      if (state_->buffer.size() >= state_->capacity) return SendStatus::Full;
      state_->buffer.push_back(std::move(value));
      wakers = state_->readable.snapshot();
    }
    wake_all(wakers);
    return SendStatus::Sent;
  }

  // Never waits: for unbounded channels. False when the receiver is gone (or the buffer full).
  bool send_now(T value) { return try_send(value) == SendStatus::Sent; }

  // Waits for room. False when the receiver is gone; the value is then dropped.
  asio::awaitable<bool> send(T value) {
    SendStatus status = try_send(value);
    if (status != SendStatus::Full) co_return status == SendStatus::Sent;
    auto waker = std::make_shared<Waker>();
    Registration reg = watch_room(waker);
    // Re-checked after registering, so room made in between is not missed.
    while ((status = try_send(value)) == SendStatus::Full) co_await waker->wait();
    co_return status == SendStatus::Sent;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
  }

  // Wakes `waker` when room is made or the receiver goes.
  Registration watch_room(const std::shared_ptr<Waker>& waker) const {
    {
      std::lock_guard lock(state_->mutex);
      state_->writable.add(waker);
    }
    return Registration([state = state_, w = waker.get()] {
      std::lock_guard lock(state->mutex);
      state->writable.remove(w);
    });
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Closes the channel from the receiving side: buffered values are discarded, senders fail.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_open) {
        state_->receiver_open = false;
        dropped.swap(state_->buffer);
        wakers = state_->writable.snapshot();
      }
    }
    wake_all(wakers);
  }

  RecvStatus try_recv(std::optional<T>& out) {
    if (!state_) return RecvStatus::Closed;
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_open) return RecvStatus::Closed;
      if (state_->buffer.empty()) return state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
      out.emplace(std::move(state_->buffer.front()));
      state_->buffer.pop_front();
      if (state_->capacity != std::numeric_limits<std::size_t>::max()) wakers = state_->writable.snapshot();
    }
    wake_all(wakers);
    return RecvStatus::Value;
  }

  // The next value, or nothing once the channel is closed and drained.
  asio::awaitable<std::optional<T>> recv() {
    std::optional<T> out;
    RecvStatus status = try_recv(out);
    if (status != RecvStatus::Empty) co_return out;
    auto waker = std::make_shared<Waker>();
    Registration reg = watch(waker);
    while ((status = try_recv(out)) == RecvStatus::Empty) co_await waker->wait();
    co_return out;
  }

  // Like recv, but gives up at the deadline. Nothing is taken from the channel unless it is
  // returned, so a deadline that wins loses no value.
  enum class Outcome { Value, Closed, TimedOut };
  asio::awaitable<std::pair<Outcome, std::optional<T>>> recv_until(Deadline deadline) {
    std::optional<T> out;
    auto waker = std::make_shared<Waker>();
    Registration reg = watch(waker);
    for (;;) {
      RecvStatus status = try_recv(out);
      if (status == RecvStatus::Value) co_return std::pair{Outcome::Value, std::move(out)};
      if (status == RecvStatus::Closed) co_return std::pair{Outcome::Closed, std::nullopt};
      if (deadline && Clock::now() >= *deadline) co_return std::pair{Outcome::TimedOut, std::nullopt};
      co_await waker->wait(deadline);
    }
  }

  // Wakes `waker` when a value arrives or the channel closes (at once if either holds).
  Registration watch(const std::shared_ptr<Waker>& waker) const {
    bool ready;
    {
      std::lock_guard lock(state_->mutex);
      state_->readable.add(waker);
      ready = !state_->buffer.empty() || state_->senders == 0 || !state_->receiver_open;
    }
    if (ready) waker->wake();
    return Registration([state = state_, w = waker.get()] {
      std::lock_guard lock(state->mutex);
      state->readable.remove(w);
    });
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->buffer.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel whose senders wait while `capacity` values are queued.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

// A channel whose senders never wait.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return make_channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace platform::runtime
