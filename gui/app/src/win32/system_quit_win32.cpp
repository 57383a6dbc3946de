// The end of the session on Windows, seen by a native event filter before Qt's own handling.
#include "marrowby_vi_gui/system_quit.hpp"

#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/session_end.hpp"

#include <platform/log/log.hpp>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace marrowby_vi_gui {
namespace {

// Feeds native Windows messages to answer_session_message and lets hooks_ act on the shell. The
// constructor installs the filter and the destructor removes it, so the shell and its qapp must
// outlive this object.
class SessionEndFilter final : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit SessionEndFilter(AppShell& shell) : shell_(shell) {
    hooks_.may_end = [this] {
      // With no main window there is no close guard to ask, so the session may end.
      if (!shell_.main_window || shell_.main_window->may_close()) return true;
      MVI_WARN("marrowby_vi_gui", "Quit refused", {"signal", "WM_QUERYENDSESSION"});
      return false;
    };
    hooks_.end = [this] { shell_.quit(); };
    hooks_.show_block_reason = [this](bool blocked) {
      HWND main = main_hwnd();
      if (!main) return;
      if (blocked) {
        ShutdownBlockReasonCreate(main, L"An update is in progress");
      } else {
        ShutdownBlockReasonDestroy(main);
      }
    };
    shell_.qapp.installNativeEventFilter(this);
  }
  ~SessionEndFilter() override { shell_.qapp.removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
    // Checked before the cast below: for this type the pointer is a MSG.
    if (type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_QUERYENDSESSION && msg->message != WM_ENDSESSION) return false;
    const HWND main = main_hwnd();
    // While there is no native main window, whichever window gets the message counts as the main
    // one, so the hooks still run.
    auto answer = answer_session_message(msg->message, msg->wParam, !main || msg->hwnd == main, hooks_);
    if (!answer) return false;
    *result = static_cast<qintptr>(*answer);
    // True keeps Qt from handling the message further; *result is the reply.
    return true;
  }

 private:
  HWND main_hwnd() const {
    // winId() would create a native window that does not exist yet, so the attribute is tested
    // first.
    if (!shell_.main_window || !shell_.main_window->testAttribute(Qt::WA_WState_Created)) return nullptr;
    return reinterpret_cast<HWND>(shell_.main_window->winId());
  }

  AppShell& shell_;
  SessionEndHooks hooks_;
};

}  // namespace

std::unique_ptr<QObject> watch_system_quit_requests(AppShell& shell) { return std::make_unique<SessionEndFilter>(shell); }

}  // namespace marrowby_vi_gui
