/*
 * Turns SIGTERM and SIGINT into callbacks on the Qt event loop by way of a pipe. The handler
 * writes the signal number as one byte; the notifier then wakes drain, which calls on_signal_
 * outside signal context. The write end and the previous actions are process globals, so two
 * instances must not overlap.
 */
#include "marrowby_vi_gui/quit_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace marrowby_vi_gui {

namespace {

volatile sig_atomic_t g_write_fd = -1;
struct sigaction g_previous_term;
struct sigaction g_previous_int;

// Async-signal-safe: one write, errno kept.
extern "C" void on_quit_signal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  if (g_write_fd >= 0) (void)!::write(g_write_fd, &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(const char*)> on_signal) : on_signal_(std::move(on_signal)) {
  int fds[2];
  // Non-blocking ends keep the handler from stalling on a full pipe and let drain stop on an empty
  // one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the quit signals");
  read_fd_ = fds[0];
  g_write_fd = fds[1];
  notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &g_previous_term);
  ::sigaction(SIGINT, &action, &g_previous_int);
}

// The previous actions return before the pipe closes, so later signals no longer use it.
QuitSignals::~QuitSignals() {
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  notifier_.reset();
  const int write_fd = g_write_fd;
  g_write_fd = -1;
  ::close(write_fd);
  ::close(read_fd_);
}

void QuitSignals::drain() {
  unsigned char byte;
  while (::read(read_fd_, &byte, 1) == 1) {
    if (on_signal_) on_signal_(byte == SIGINT ? "SIGINT" : "SIGTERM");
  }
}

}  // namespace marrowby_vi_gui
