#pragma once
// The window that shows a ui::Window: its root view, and above it the notifications and the
// open dialog. It renders once per loop turn in which something notified.
#include "marrowby_vi_gui/qt/renderer.hpp"
#include "marrowby_vi_gui/ui/window.hpp"

#include <QMainWindow>

#include <functional>

namespace marrowby_vi_gui::qt {

class MainWindow final : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(ui::App& app, QWidget* parent = nullptr);
  ~MainWindow() override;

  ui::Window& model() { return window_; }
  // Renders now (the app renders at the next loop turn by itself).
  void render_now();
  std::uint64_t renders() const { return renders_; }

  ElementHost* root_host() const { return root_host_; }

  // Asked before the window closes; false keeps it open.
  void set_close_guard(std::function<bool()> guard) { close_guard_ = std::move(guard); }
  // Asks the guard, as a close request does.
  bool may_close() const { return !close_guard_ || close_guard_(); }

 Q_SIGNALS:
  void rendered();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layout_layers();

  ui::App& app_;
  ui::Window window_;
  ElementHost* root_host_;
  ElementHost* notifications_host_;
  QWidget* overlay_;
  ElementHost* dialog_host_;
  ui::Subscription frame_sub_;
  std::function<bool()> close_guard_;
  std::uint64_t renders_ = 0;
};

}  // namespace marrowby_vi_gui::qt
