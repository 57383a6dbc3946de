#pragma once
// The start-up timers' end mark: the first paint of a widget of the window being timed.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace startup_timing {

using Clock = std::chrono::steady_clock;

// Quits the loop at the first paint of a widget of the window `window()` gives.
class FirstPaint final : public QObject {
 public:
  std::function<QWidget*()> window;
  std::optional<Clock::time_point> at;
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (!at && ev->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(obj);
      QWidget* target = window ? window() : nullptr;
      if (w && target && w->window() == target) {
        at = Clock::now();
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
      }
    }
    return false;
  }
};

}  // namespace startup_timing
