#pragma once
// A task that parks on a channel for good and counts its frame's end: tests of how loops and
// runtimes drop what is still parked on them.
#include <platform/runtime/channel.hpp>

#include <asio/awaitable.hpp>

namespace marrowby_vi_gui::ui::testing {

// Adds one to `n` when destroyed, with the frame that holds it.
struct Dropped {
  int& n;
  ~Dropped() { ++n; }
};

// Waits on `rx` (nothing is ever sent); `dropped` counts the frame's destruction.
inline asio::awaitable<void> parked_on(platform::runtime::Receiver<int> rx, int& dropped) {
  Dropped d{dropped};
  auto op = rx.recv();
  (void)co_await std::move(op);
}

}  // namespace marrowby_vi_gui::ui::testing
