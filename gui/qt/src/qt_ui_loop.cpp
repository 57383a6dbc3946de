#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"

#include <QMetaObject>

namespace marrowby_vi_gui::qt {

QtUiLoop::QtUiLoop(QObject* target, asio::execution_context* io) : target_(target), io_(io) {
  if (!io_) {
    own_io_.emplace();
    work_.emplace(own_io_->get_executor());
    io_thread_ = std::thread([this] { own_io_->run(); });
    io_ = &*own_io_;
  }
}

QtUiLoop::~QtUiLoop() {
  close();
  if (own_io_) {
    work_.reset();
    own_io_->stop();
    io_thread_.join();
  }
}

void QtUiLoop::post(ui::Job job) {
  std::lock_guard lock(mutex_);
  if (!target_) return;
  QMetaObject::invokeMethod(target_, [job = std::move(job)] { job(); }, Qt::QueuedConnection);
}

asio::execution_context& QtUiLoop::io_context() { return *io_; }

void QtUiLoop::close() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

}  // namespace marrowby_vi_gui::qt
