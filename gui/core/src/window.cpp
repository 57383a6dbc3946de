#include "marrowby_vi_gui/ui/window.hpp"

#include <algorithm>

namespace marrowby_vi_gui::ui {

Window::Window(App& app) : app_(app), state_(app.new_entity(WindowState{})) {
  app_.set_notification_sink([this](NotificationLevel level, std::string text) {
    push_notification(level, std::move(text));
  });
}

Window::~Window() { app_.set_notification_sink({}); }

void Window::set_dark(bool dark) {
  state_.update([dark](WindowState& s, Context<WindowState>& cx) {
    if (s.dark == dark) return;
    s.dark = dark;
    cx.notify();
  });
}

void Window::clear_root() {
  render_root_ = {};
  root_alive_ = {};
}

Element Window::render_root() const {
  if (!render_root_ || !root_alive_()) return column().with_id("root");
  return render_root_();
}

Element Window::render_notifications() const {
  auto area = column().with_id("notifications");
  for (const auto& n : state_.read().notifications) {
    ColorRole role = ColorRole::Info;
    switch (n.level) {
      case NotificationLevel::Info: role = ColorRole::Info; break;
      case NotificationLevel::Success: role = ColorRole::Success; break;
      case NotificationLevel::Warning: role = ColorRole::Warning; break;
      case NotificationLevel::Error: role = ColorRole::Danger; break;
    }
    auto id = n.id;
    area.children.push_back(
        row({status_dot(role), text(n.text).with_id("notification-text").with_wrap(),
             button("notification-close", "\u2715",
                    [weak = state_.downgrade(), id] {
                      weak.update([id](WindowState& s, Context<WindowState>& cx) {
                        std::erase_if(s.notifications, [id](const Notification& x) { return x.id == id; });
                        cx.notify();
                      });
                    })
                 .with_style(ButtonStyle::Ghost)
                 .with_tooltip("Dismiss")})
            .with_id("notification-" + std::to_string(id)));
  }
  return area;
}

std::optional<Element> Window::render_dialog() const {
  const auto& d = state_.read().dialog;
  if (!d) return std::nullopt;
  // Every dialog can be closed, also one whose content has no button of its own.
  auto title = row({text(d->title).with_size(TextSize::Large).with_weight(600).with_wrap().with_fill(),
                    button("dialog-close", "\u2715", [weak = state_.downgrade()] {
                      weak.update([](WindowState& s, Context<WindowState>& cx) {
                        s.dialog.reset();
                        cx.notify();
                      });
                    })
                        .with_style(ButtonStyle::Ghost)
                        .with_tooltip("Close")});
  auto dialog = column({std::move(title), d->body});
  if (!d->buttons.empty()) {
    auto buttons = row().with_spacing(8);
    buttons.children.push_back(stretch());
    for (const auto& b : d->buttons) buttons.children.push_back(b);
    dialog.children.push_back(std::move(buttons));
  }
  return std::move(dialog).with_id(d->id);
}

void Window::push_notification(NotificationLevel level, std::string text) {
  state_.update([&](WindowState& s, Context<WindowState>& cx) {
    s.notifications.push_back({s.next_notification++, level, std::move(text)});
    cx.notify();
  });
}

void Window::dismiss_notification(std::uint64_t id) {
  state_.update([id](WindowState& s, Context<WindowState>& cx) {
    std::erase_if(s.notifications, [id](const Notification& n) { return n.id == id; });
    cx.notify();
  });
}

void Window::open_dialog(Dialog dialog) {
  state_.update([&](WindowState& s, Context<WindowState>& cx) {
    s.dialog = std::move(dialog);
    cx.notify();
  });
}

void Window::close_dialog() {
  state_.update([](WindowState& s, Context<WindowState>& cx) {
    if (!s.dialog) return;
    s.dialog.reset();
    cx.notify();
  });
}

}  // namespace marrowby_vi_gui::ui
