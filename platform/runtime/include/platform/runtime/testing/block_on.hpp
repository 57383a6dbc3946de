#pragma once
// Test helper: runs a coroutine on a runtime and waits for it from the test thread.
#include "platform/runtime/runtime.hpp"

#include <stdexcept>

namespace platform::runtime::testing {

template <class T>
T block_on(Runtime& rt, asio::awaitable<T> task) {
  auto result = rt.spawn(std::move(task)).join_blocking();
  if (!result) throw std::runtime_error("block_on: " + result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace platform::runtime::testing
