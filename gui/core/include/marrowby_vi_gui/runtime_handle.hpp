#pragma once
// A cheap, copyable reference to the process's one async runtime, through which any thread
// spawns work on it. Start-up owns the runtime and keeps it alive for the whole event loop.
#include <platform/runtime/runtime.hpp>

#include <source_location>

namespace marrowby_vi_gui {

class RuntimeHandle {
 public:
  RuntimeHandle() = default;
  explicit RuntimeHandle(platform::runtime::Runtime& runtime) : runtime_(&runtime) {}

  explicit operator bool() const { return runtime_ != nullptr; }

  template <class T>
  platform::runtime::JoinHandle<T> spawn(asio::awaitable<T> task,
                                         std::source_location spawned_at = std::source_location::current()) const {
    return runtime_->spawn(std::move(task), spawned_at);
  }
  template <class F>
  auto spawn_blocking(F job, std::source_location spawned_at = std::source_location::current()) const {
    return runtime_->spawn_blocking(std::move(job), spawned_at);
  }
  asio::any_io_executor executor() const { return runtime_->executor(); }
  // The runtime itself, for what must be tied to its life (the USB layer).
  platform::runtime::Runtime& runtime() const { return *runtime_; }
  asio::any_io_executor blocking_executor() const { return runtime_->blocking_executor(); }

 private:
  platform::runtime::Runtime* runtime_ = nullptr;
};

}  // namespace marrowby_vi_gui
