#pragma once
// Sleeps, deadlines and the random poll order of the loops that wait on two things at once.
#include "platform/runtime/waker.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <variant>

namespace platform::runtime {

inline asio::awaitable<void> sleep_until(Clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::use_awaitable);
}

inline asio::awaitable<void> sleep_for(Clock::duration d) {
  auto when = deadline_after(d);
  if (!when) {
    // Longer than the clock can hold: wait for ever, which only a cancellation ends.
    when = Clock::time_point::max();
  }
  co_await sleep_until(*when);
}

// Runs `op` until it finishes or the deadline passes, whichever comes first; nothing on time-out.
// When both happen at once the outcome of `op` is dropped: for an op that takes a value out of
// something (a channel receive), use its own deadline form instead (Receiver::recv_until).
template <class T>
asio::awaitable<std::optional<T>> until_deadline(asio::awaitable<T> op, Deadline deadline) {
  if (!deadline) co_return co_await std::move(op);
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || sleep_until(*deadline));
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

inline asio::awaitable<bool> until_deadline(asio::awaitable<void> op, Deadline deadline) {
  if (!deadline) {
    co_await std::move(op);
    co_return true;
  }
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(op) || sleep_until(*deadline));
  co_return r.index() == 0;
}

// A fair coin for loops that must not favour one of two ready sources.
bool coin_flip();

}  // namespace platform::runtime
