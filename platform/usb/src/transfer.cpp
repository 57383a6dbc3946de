/*
 * Queues the outcomes of bulk transfers between a backend pipe and whoever takes them. submit
 * hands a buffer to the pipe, whose callback runs complete; that appends the outcome to a shared
 * State, from which try_take, next or next_blocking removes it in completion order. One mutex
 * guards the queue, the count and the waker list. A transfer counts as outstanding from submit
 * until its outcome is taken, not merely until it finishes.
 */
#include "platform/usb/transfer.hpp"

#include <platform/runtime/registration.hpp>

namespace platform::usb {

BulkEndpoint::BulkEndpoint(EndpointDescriptor descriptor, std::unique_ptr<BackendPipe> pipe)
    : descriptor_(descriptor), pipe_(std::move(pipe)), state_(std::make_shared<State>()) {}

BulkEndpoint::~BulkEndpoint() = default;

void BulkEndpoint::complete(const std::shared_ptr<State>& state, TransferOutcome outcome) {
  std::vector<std::shared_ptr<runtime::Waker>> wakers;
  {
    std::lock_guard lock(state->mutex);
    state->done.push_back(std::move(outcome));
    wakers = state->wakers.snapshot();
  }
  // Both kinds of waiter are woken after the lock is released, so they can take the mutex at once;
  // the snapshot keeps the wakers alive meanwhile.
  state->cv.notify_all();
  runtime::wake_all(wakers);
}

tl::expected<void, Error> BulkEndpoint::submit(std::vector<std::uint8_t> buffer, std::size_t length) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->outstanding;  // before the backend can complete it
  }
  // The callback holds the queue only: never the endpoint, the interface or the device.
  std::weak_ptr<State> weak = state_;
  auto r = pipe_->submit(std::move(buffer), length, [weak](TransferOutcome outcome) {
    if (auto state = weak.lock()) complete(state, std::move(outcome));
  });
  if (!r) {
    std::lock_guard lock(state_->mutex);
    // A refused transfer leaves no outcome for a taker to count down, so the increment is undone
    // here.
    --state_->outstanding;
  }
  return r;
}

std::size_t BulkEndpoint::outstanding() const {
  std::lock_guard lock(state_->mutex);
  return state_->outstanding;
}

std::size_t BulkEndpoint::ready() const {
  std::lock_guard lock(state_->mutex);
  return state_->done.size();
}

std::optional<TransferOutcome> BulkEndpoint::try_take() {
  std::lock_guard lock(state_->mutex);
  if (state_->done.empty()) return std::nullopt;
  TransferOutcome out = std::move(state_->done.front());
  state_->done.pop_front();
  --state_->outstanding;
  return out;
}

asio::awaitable<std::optional<TransferOutcome>> BulkEndpoint::next(runtime::Deadline deadline) {
  auto waker = std::make_shared<runtime::Waker>();
  {
    // Registered before the first look at the queue, so a completion landing between that look and
    // the wait still finds this waker.
    std::lock_guard lock(state_->mutex);
    state_->wakers.add(waker);
  }
  runtime::Registration reg([state = state_, w = waker.get()] {
    std::lock_guard lock(state->mutex);
    state->wakers.remove(w);
  });
  for (;;) {
    // Checked before the deadline, so an outcome already queued is returned even when the deadline
    // has passed. The loop is needed because one completion wakes all waiters and another may take
    // it first.
    if (auto out = try_take()) co_return out;
    if (deadline && runtime::Clock::now() >= *deadline) co_return std::nullopt;
    co_await waker->wait(deadline);
  }
}

std::optional<TransferOutcome> BulkEndpoint::next_blocking(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->cv.wait_for(lock, timeout, [&] { return !state_->done.empty(); })) return std::nullopt;
  // The steps of try_take are repeated because calling it would lock the mutex already held here.
  TransferOutcome out = std::move(state_->done.front());
  state_->done.pop_front();
  --state_->outstanding;
  return out;
}

void BulkEndpoint::cancel_all() { pipe_->cancel_all(); }

}  // namespace platform::usb
