#pragma once
// Running Qt's event loop in a test: until something holds, or for a few turns.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace marrowby_vi_gui::qt::testing {

// Runs the event loop until `done` holds; false after `limit_ms`. A bound in time, not in
// rounds: on a loaded machine an answer can take longer than any number of empty rounds. The
// bound only ends a test that would otherwise hang, so it is far above any answer's time.
inline bool process_until(const std::function<bool()>& done, int limit_ms = 30'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A few turns of the event loop, for what is already queued.
inline void process_a_while() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace marrowby_vi_gui::qt::testing
