/*
 * Passes each caught signal's name to quit_on_signal; the shell is held by reference and must
 * outlive the watcher.
 */
#include "marrowby_vi_gui/system_quit.hpp"

#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/quit_signals.hpp"

namespace marrowby_vi_gui {

std::unique_ptr<QObject> watch_system_quit_requests(AppShell& shell) {
  return std::make_unique<QuitSignals>([&shell](const char* name) { quit_on_signal(shell, name); });
}

}  // namespace marrowby_vi_gui
