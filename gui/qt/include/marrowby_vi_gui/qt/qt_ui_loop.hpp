#pragma once
// The UI loop of the app: jobs are queued calls on the Qt application object, so UI tasks run
// between other UI events on the main thread.
#include "marrowby_vi_gui/ui/ui_loop.hpp"

#include <QObject>

#include <mutex>
#include <optional>
#include <thread>

namespace marrowby_vi_gui::qt {

class QtUiLoop final : public ui::UiLoop {
 public:
  // `io` backs timers made on the UI executor (the runtime's io context); without one the loop
  // runs a small io thread of its own.
  explicit QtUiLoop(QObject* target, asio::execution_context* io = nullptr);
  ~QtUiLoop() override;

  void post(ui::Job job) override;
  asio::execution_context& io_context() override;

  // From here on jobs are dropped: the target is about to go.
  void close();

 private:
  std::mutex mutex_;
  QObject* target_;
  asio::execution_context* io_;
  std::optional<asio::io_context> own_io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
};

}  // namespace marrowby_vi_gui::qt
