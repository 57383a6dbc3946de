/*
 * Runs posted jobs on the thread of a target QObject, by queuing them as Qt events on a receiver
 * moved there, and supplies an asio context, either a borrowed one or its own with a thread. The
 * mutex guards closed_ and posts_, so no job is queued once close() has set its flag.
 */
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <platform/runtime/waker.hpp>

namespace marrowby_vi_gui::qt {

QtUiLoop::QtUiLoop(QObject* target, asio::execution_context* io) : receiver_(std::make_unique<QObject>()), io_(io) {
  receiver_->moveToThread(target->thread());
  if (!io_) {
    own_io_.emplace();
    // Keeps run() from returning while the context has nothing to do.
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
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    QMetaObject::invokeMethod(receiver_.get(), [job = std::move(job)] { job(); }, Qt::QueuedConnection);
    ++posts_;
  }
  posted_.notify_all();
}

asio::execution_context& QtUiLoop::io_context() { return *io_; }

bool QtUiLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return done();
      // The count is taken before the events are sent, so a job posted during or after the sending
      // differs from seen and the wait below returns at once.
      seen = posts_;
    }
    QCoreApplication::sendPostedEvents(receiver_.get(), QEvent::MetaCall);
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!posted_.wait_until(lock, deadline, [&] { return posts_ != seen; })) {
      lock.unlock();
      return done();
    }
  }
}

void QtUiLoop::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  // Outside the lock: a job's end may post again, which is dropped now. UI tasks still parked
  // go too, unless the io context is another's, whose owner drops them.
  if (own_io_) platform::runtime::drop_parked_tasks_of(*own_io_);
  QCoreApplication::removePostedEvents(receiver_.get());
}

}  // namespace marrowby_vi_gui::qt
