#pragma once
// A window's model: the root view it renders, and what the root hosts for every view (the
// notifications and the one open dialog), and whether the dark theme is applied.
#include "marrowby_vi_gui/ui/element.hpp"
#include "marrowby_vi_gui/ui/question.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marrowby_vi_gui::ui {

struct Notification {
  std::uint64_t id = 0;
  NotificationLevel level = NotificationLevel::Info;
  std::string text;
};

struct Dialog {
  std::string id;     // the dialog panel's element id
  std::string title;
  Element body;
  std::vector<Element> buttons;  // a row under the body
};

struct WindowState {
  std::vector<Notification> notifications;
  std::optional<Dialog> dialog;
  bool dark = false;
  std::uint64_t next_notification = 1;
};

class Window;

// What a view's render gets: handles for its handlers, the window, and its child views.
template <class T>
class ViewContext {
 public:
  ViewContext(App& app, WeakEntity<T> self, Window& window) : app_(app), self_(std::move(self)), window_(window) {}

  App& app() const { return app_; }
  const WeakEntity<T>& weak_entity() const { return self_; }
  Window& window() const { return window_; }
  bool dark() const;

  // A handler that updates this view's entity when it still exists: f(T&, Context<T>&, args...).
  template <class... Args, class F>
  std::function<void(Args...)> listener(F f) const {
    return [weak = self_, f = std::move(f)](Args... args) {
      weak.update([&](T& self, Context<T>& cx) { f(self, cx, args...); });
    };
  }

  template <class U>
  Element render_view(const Entity<U>& child) const {
    ViewContext<U> cx(app_, child.downgrade(), window_);
    return child.read().render(cx);
  }

 private:
  App& app_;
  WeakEntity<T> self_;
  Window& window_;
};

class Window : public Questions {
 public:
  explicit Window(App& app);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() override;

  App& app() const { return app_; }
  const Entity<WindowState>& state() const { return state_; }
  bool dark() const { return state_.read().dark; }
  void set_dark(bool dark);

  template <class V>
  void set_root(Entity<V> root) {
    root_alive_ = [weak = root.downgrade()] { return weak.alive(); };
    render_root_ = [this, root = std::move(root)] {
      ViewContext<V> cx(app_, root.downgrade(), *this);
      return root.read().render(cx);
    };
    app_.request_frame();
  }
  bool has_root() const { return static_cast<bool>(render_root_); }
  void clear_root();

  // The three layers the host draws: the root view, the notifications, the open dialog.
  Element render_root() const;
  Element render_notifications() const;
  std::optional<Element> render_dialog() const;

  void push_notification(NotificationLevel level, std::string text);
  void dismiss_notification(std::uint64_t id);
  // Opening or closing a dialog leaves an open question unanswered (its answer is none).
  void open_dialog(Dialog dialog);
  void close_dialog();

  // A question is a dialog whose buttons answer it.
  void ask(Question question, std::function<void(Answer)> answer) override;

 private:
  App& app_;
  Entity<WindowState> state_;
  std::function<Element()> render_root_;
  std::function<bool()> root_alive_;
  std::function<void(Answer)> pending_answer_;
  void drop_pending_answer();
};

template <class T>
bool ViewContext<T>::dark() const {
  return window_.dark();
}

}  // namespace marrowby_vi_gui::ui
