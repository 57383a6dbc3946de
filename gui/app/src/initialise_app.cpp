#include "marrowby_vi_gui/app_shell.hpp"

#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <platform/log/log.hpp>

#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

namespace marrowby_vi_gui {
namespace {

// Runs the last-window check after any window has closed.
class WindowClosedObserver final : public QObject {
 public:
  explicit WindowClosedObserver(AppShell& shell) : shell_(shell) {}
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::Close) {
      auto* w = qobject_cast<QWidget*>(obj);
      if (w && w->isWindow()) {
        // The close may still be refused; look once it has been decided.
        QTimer::singleShot(0, this, [this] { quit_after_last_window(shell_); });
      }
    }
    return false;
  }

 private:
  AppShell& shell_;
};

}  // namespace

AppShell::AppShell(QApplication& q, std::unique_ptr<qt::SystemAppearance> a)
    : qapp(q), loop(&q), app(loop), appearance(std::move(a)) {}

AppShell::~AppShell() {
  root_view.reset();
  main_window.reset();
  // Jobs still queued on the application (and the UI task frames they hold) go now, while the
  // entities they may name still exist.
  loop.close();
  QCoreApplication::removePostedEvents(&qapp);
}

void AppShell::apply_appearance(bool dark) {
  qt::apply_theme(qapp, themes.for_dark(dark));
  if (main_window) main_window->model().set_dark(dark);
}

void AppShell::quit() {
  quitting = true;
  QCoreApplication::quit();
}

bool AppShell::request_quit() {
  if (main_window && !main_window->may_close()) return false;
  quit();
  return true;
}

void quit_on_signal(AppShell& shell, const char* signal_name) {
  // Before the window is open there is nothing to guard or to wait for.
  if (!shell.main_window) {
    shell.quit();
    return;
  }
  shell.app.defer([&shell, signal_name] {
    if (!shell.request_quit()) MVI_WARN("marrowby_vi_gui", "Quit refused", {"signal", signal_name});
  });
}

QRect compute_main_window_bounds(std::optional<QRect> display) {
  if (!display) return QRect(0, 0, kMainWindowWidth, kMainWindowHeight);
  const int w = std::min(kMainWindowWidth, display->width());
  const int h = std::min(kMainWindowHeight, display->height());
  const int x = display->x() + display->width() / 2 - w / 2;
  const int y = display->y() + display->height() / 2 - h / 2;
  return QRect(x, y, w, h);
}

void initialise_app(RuntimeHandle runtime, AppShell& shell) {
  shell.runtime = runtime;
  // 1. Qt's widgets need no initialisation of their own.
  // 2.-4. The built-in document, parsed (a defect stops the program), as light and dark.
  shell.themes = marrowby_theme::builtin_themes();
  // 5. The system's appearance now; there is no window yet.
  shell.apply_appearance(shell.appearance->is_dark());
  // The sidebar's logo and icons are drawn on a thread of their own while the window and the
  // device model are made.
  qt::ElementHost::prepare_artwork(sidebar_artwork(shell.appearance->is_dark()));
  // 6. The key bindings live on the actions.
  shell.actions = std::make_unique<AppActions>();
  // 7. Quit after the last window, by the app's own rule.
  shell.qapp.setQuitOnLastWindowClosed(false);
  shell.window_closed_observer = std::make_unique<WindowClosedObserver>(shell);
  shell.qapp.installEventFilter(shell.window_closed_observer.get());
  // 8. The menu is set on the window when it opens (Linux has no global menu bar).
  // 9. The window's bounds.
  std::optional<QRect> display;
  if (auto* screen = QGuiApplication::primaryScreen()) display = screen->geometry();
  shell.main_window_bounds = compute_main_window_bounds(display);
  // 10. Open the window at the next turn of the loop; nobody waits for it.
  auto task = open_main_window(runtime, shell.main_window_bounds, shell);
  ui::spawn_ui_task(shell.app, std::move(task)).detach();
}

asio::awaitable<tl::expected<qt::MainWindow*, std::string>> open_main_window(RuntimeHandle runtime, QRect bounds,
                                                                             AppShell& shell) {
  if (shell.quitting) co_return tl::unexpected(std::string("the application is quitting"));
  auto window = std::make_unique<qt::MainWindow>(shell.app);
  window->setObjectName("main-window");
  window->setMinimumSize(kMinimumWidth, kMinimumHeight);
  window->setGeometry(bounds);
  window->menuBar()->addMenu(shell.actions->menu());
  shell.actions->attach_to(window.get());
  window->model().set_dark(shell.appearance->is_dark());
  auto* w = window.get();
  shell.main_window = std::move(window);
  auto root = build_app_model(runtime, *w, shell);
  w->model().set_root(root);
  shell.root_view = root;
  w->render_now();
  w->show();
  co_return w;
}

void quit_after_last_window(AppShell& shell) {
  for (auto* w : QApplication::topLevelWidgets()) {
    const auto type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || type == Qt::SplashScreen) continue;
    if (w->isVisible()) return;
  }
  shell.quit();
}

}  // namespace marrowby_vi_gui
