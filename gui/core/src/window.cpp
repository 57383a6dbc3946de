/*
 * Holds what a window shows besides its root view: the theme flag, the notifications and one
 * dialog at a time. These live in a WindowState entity; methods change it through update() and
 * notify, and the render functions build fresh elements from it. The window also registers with
 * the App as the notification sink and the place where questions are asked. A question is a dialog
 * plus pending_answer_, which is emptied before it is called so that it answers once.
 */
#include "marrowby_vi_gui/ui/window.hpp"

#include <algorithm>
#include <utility>

namespace marrowby_vi_gui::ui {

// The sink and the question registration hold this window's address, and the destructor uses app_
// again, so the App must outlive the window.
Window::Window(App& app) : app_(app), state_(app.new_entity(WindowState{})) {
  app_.set_notification_sink([this](NotificationLevel level, std::string text) {
    push_notification(level, std::move(text));
  });
  app_.set_questions(this);
}

Window::~Window() {
  app_.set_notification_sink({});
  if (app_.questions() == this) app_.set_questions(nullptr);
  // Whoever still waits for an answer gets an empty one instead of waiting on a window that is
  // gone.
  drop_pending_answer();
}

void Window::drop_pending_answer() {
  // The member is emptied before the call, so a handler that asks a new question can store its own
  // answer handler there.
  if (auto answer = std::exchange(pending_answer_, {})) answer(std::nullopt);
}

void Window::set_dark(bool dark) {
  state_.update([dark](WindowState& s, Context<WindowState>& cx) {
    // Setting the same value again returns without notifying, which spares observers and a frame.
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
  // With no root set, or with its view gone, callers still get an element with the id "root".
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
  // The body and buttons are copied out of the state, as the same dialog is rendered again for
  // later frames.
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
    // The id comes from a counter in the state and is not reused after a dismissal, so an old
    // close button cannot remove a newer notification.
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
  // A question that this dialog pushes aside is answered with none first, before its dialog is
  // replaced.
  drop_pending_answer();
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
  // Runs after the dialog is cleared, so a handler that opens another dialog does not have it
  // closed again here.
  drop_pending_answer();
}

void Window::ask(Question question, std::function<void(Answer)> answer) {
  Dialog d;
  // The ids of the parts derive from this one: "confirm" gives "confirm-detail" and
  // "confirm-button-0".
  d.id = question.id.empty() ? "question" : question.id;
  d.title = question.message;
  d.body = text(question.detail).with_id(d.id + "-detail").with_wrap().with_color(ColorRole::Muted);
  for (std::size_t i = 0; i < question.buttons.size(); ++i) {
    // The first button of a critical question is the one that destroys something.
    auto style = i == 0 ? (question.level == QuestionLevel::Critical ? ButtonStyle::Danger : ButtonStyle::Primary)
                        : ButtonStyle::Secondary;
    d.buttons.push_back(button(d.id + "-button-" + std::to_string(i), question.buttons[i],
                               [this, i] {
                                 // Taken out before close_dialog(), which would otherwise answer
                                 // it with none. The real answer, the button's index, is sent
                                 // last, so its handler can ask the next question.
                                 auto answer = std::exchange(pending_answer_, {});
                                 close_dialog();
                                 if (answer) answer(i);
                               })
                            .with_style(style));
  }
  open_dialog(std::move(d));
  // Stored only after open_dialog(), which drops any pending answer. Set earlier, this one would
  // be answered with none before the user saw the question.
  pending_answer_ = std::move(answer);
}

}  // namespace marrowby_vi_gui::ui
