#pragma once
// SIGTERM and SIGINT (a session ending, a service manager, Ctrl+C in a terminal) as requests
// to quit, delivered on the UI thread. The handler only writes the signal's number into a pipe;
// Qt's loop reads it, so no Qt call ever runs inside a signal handler.
//
//   QuitSignals signals([&](const char* name) { quit_on_signal(shell, name); });
//   qapp.exec();
//   // destroyed: the previous handlers are back, a second signal ends the process as usual
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace marrowby_vi_gui {

class QuitSignals final : public QObject {
 public:
  // Starts catching both signals; `on_signal` gets "SIGTERM" or "SIGINT" on the thread that
  // made this object. One at a time per process.
  explicit QuitSignals(std::function<void(const char* name)> on_signal);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  void drain();

  std::function<void(const char*)> on_signal_;
  int read_fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace marrowby_vi_gui
