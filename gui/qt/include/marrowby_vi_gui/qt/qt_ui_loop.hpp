#pragma once
// The UI loop of the app: jobs are queued calls on the Qt application object, so UI tasks run
// between other UI events on the main thread.
#include "marrowby_vi_gui/ui/ui_loop.hpp"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace marrowby_vi_gui::qt {

class QtUiLoop final : public ui::UiLoop {
 public:
  // Jobs run on `target`'s thread. `io` backs timers made on the UI executor (the runtime's io
  // context); without one the loop runs a small io thread of its own.
  explicit QtUiLoop(QObject* target, asio::execution_context* io = nullptr);
  ~QtUiLoop() override;

  void post(ui::Job job) override;
  asio::execution_context& io_context() override;
  // Delivers this loop's jobs only, not the application's other events.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) override;

  // From here on jobs are dropped, and the jobs still queued go now with what they hold (task
  // frames among them), while what they name still exists.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::uint64_t posts_ = 0;
  bool closed_ = false;
  // Jobs are queued on an object of the loop's own, so the loop can take back what it queued.
  std::unique_ptr<QObject> receiver_;
  asio::execution_context* io_;
  std::optional<asio::io_context> own_io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
};

}  // namespace marrowby_vi_gui::qt
