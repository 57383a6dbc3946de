#pragma once
// The app's three actions, their key bindings and the application menu. The bindings are
// application-wide: they fire wherever the focus is. "cmd" of the key notation is Ctrl here.
#include <QAction>
#include <QMenu>
#include <QObject>

#include <functional>
#include <memory>

namespace marrowby_vi_gui {

class AppActions final : public QObject {
  Q_OBJECT
 public:
  explicit AppActions(QObject* parent = nullptr);
  ~AppActions() override;

  QAction* about() const { return about_; }
  QAction* open_settings() const { return open_settings_; }
  QAction* quit() const { return quit_; }

  // "Marrowby VI": About, a separator, Settings…, a separator, Quit.
  QMenu* menu() const { return menu_.get(); }

  // The handlers the application model registers; an action without one does nothing.
  void on_about(std::function<void()> f) { about_handler_ = std::move(f); }
  void on_open_settings(std::function<void()> f) { open_settings_handler_ = std::move(f); }
  void on_quit(std::function<void()> f) { quit_handler_ = std::move(f); }

  // Makes the bindings live in a window (a QAction's shortcut needs a widget to belong to).
  void attach_to(QWidget* window) const;

 private:
  QAction* about_;
  QAction* open_settings_;
  QAction* quit_;
  std::unique_ptr<QMenu> menu_;
  std::function<void()> about_handler_;
  std::function<void()> open_settings_handler_;
  std::function<void()> quit_handler_;
};

}  // namespace marrowby_vi_gui
