#pragma once
// The system's requests to quit while the event loop runs, each going through the close guard
// as the Quit action does: SIGTERM and SIGINT on Linux (quit_signals.hpp), the end of the
// session on Windows (session_end.hpp). The watch lives until the loop has ended.
#include <QObject>

#include <memory>

namespace marrowby_vi_gui {

struct AppShell;

std::unique_ptr<QObject> watch_system_quit_requests(AppShell& shell);

}  // namespace marrowby_vi_gui
