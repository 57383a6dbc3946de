/*
 * Carries change notifications from entities to their observers and on to redrawn frames, and
 * gives views access to notifications, questions and links. A notified cell is queued in
 * notified_; once no update is open, flush() runs its observers and asks for a frame. Frames and
 * deferred jobs run later, as jobs posted to the UiLoop. Those jobs hold only a weak reference to
 * alive_, so they do nothing once the App is gone.
 */
#include "marrowby_vi_gui/ui/entity.hpp"

#include "marrowby_vi_gui/ui/links.hpp"

#include <platform/log/log.hpp>

#include <algorithm>

namespace marrowby_vi_gui::ui {

namespace detail {

Subscription EntityBase::add_observer(std::function<void()> fn) {
  auto id = next_observer++;
  observers.push_back({id, std::move(fn)});
  // The subscription may outlive the entity; it then has nothing to undo.
  return Subscription([weak = weak_from_this(), id] {
    if (auto self = weak.lock()) {
      std::erase_if(self->observers, [id](const Observer& o) { return o.id == id; });
    }
  });
}

bool EntityBase::has_observer(std::uint64_t id) const {
  return std::any_of(observers.begin(), observers.end(), [id](const Observer& o) { return o.id == id; });
}

}  // namespace detail

App::App(UiLoop& loop) : loop_(loop), alive_(std::make_shared<App*>(this)) {}

// Clears the shared pointer, not just its owner's reference: a job that has already locked it then
// reads null instead of the address of a destroyed App.
App::~App() { *alive_ = nullptr; }

void App::defer(Job job) {
  std::weak_ptr<App*> alive = alive_;
  loop_.post([alive, job = std::move(job)] {
    auto a = alive.lock();
    if (a && *a) job();
  });
}

Subscription App::on_frame(std::function<void()> fn) {
  auto id = next_frame_callback_++;
  frame_callbacks_.emplace_back(id, std::move(fn));
  std::weak_ptr<App*> alive = alive_;
  return Subscription([alive, id] {
    auto a = alive.lock();
    if (!a || !*a) return;
    std::erase_if((*a)->frame_callbacks_, [id](const auto& p) { return p.first == id; });
  });
}

// Requests made before the posted job runs collapse into one frame: three calls in a row post one
// job and raise frames_requested_ by 1.
void App::request_frame() {
  if (frame_pending_) return;
  frame_pending_ = true;
  ++frames_requested_;
  std::weak_ptr<App*> alive = alive_;
  loop_.post([alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    App& app = **a;
    // Reset before the callbacks run, so a callback can request the next frame.
    app.frame_pending_ = false;
    // Iterates over a copy because a callback may add or drop callbacks. One added now waits for
    // the next frame; one dropped by an earlier callback is skipped by the check below.
    auto callbacks = app.frame_callbacks_;
    for (auto& [id, fn] : callbacks) {
      bool still = std::any_of(app.frame_callbacks_.begin(), app.frame_callbacks_.end(),
                               [id = id](const auto& p) { return p.first == id; });
      if (still) fn();
    }
  });
}

void App::push_notification(NotificationLevel level, std::string text) {
  if (notification_sink_) notification_sink_(level, std::move(text));
}

// The answer handler is called in either case: with no one to show the question, it gets an empty
// answer at once, before ask() returns.
void App::ask(Question question, std::function<void(Answer)> answer) {
  if (questions_) {
    questions_->ask(std::move(question), std::move(answer));
  } else {
    answer(std::nullopt);
  }
}

bool App::open_link(const std::string& url) {
  if (!is_safe_link(url)) {
    MVI_WARN("marrowby_vi_gui::links", "Did not open a link that is not an https address", {"url", url});
    // The dialog that offered it has closed: the user hears why nothing opened.
    push_notification(NotificationLevel::Warning, "The link was not opened, as it is not an https address.");
    return false;
  }
  if (!link_opener_) return false;
  link_opener_(url);
  return true;
}

// Only the end of the outermost update flushes, so observers do not run in the middle of nested
// updates.
void App::end_update() {
  --update_depth_;
  if (update_depth_ == 0) flush();
}

void App::notified(const std::shared_ptr<detail::EntityBase>& cell) {
  notified_.push_back(cell);
  if (update_depth_ == 0) flush();
}

void App::flush() {
  // An observer that notifies another cell gets here again. The inner call returns, and the outer
  // loop picks the cell up in its next round.
  if (flushing_) return;
  flushing_ = true;
  bool any = false;
  while (!notified_.empty()) {
    auto batch = std::exchange(notified_, {});
    for (auto& weak : batch) {
      // The strong reference keeps the cell alive while its observers run, even if one of them
      // releases the last handle.
      auto cell = weak.lock();
      if (!cell) continue;
      any = true;
      auto observers = cell->observers;
      for (auto& o : observers) {
        // An observer dropped by an earlier one in this round does not run.
        if (cell->has_observer(o.id)) o.fn();
      }
    }
  }
  flushing_ = false;
  if (any) request_frame();
}

}  // namespace marrowby_vi_gui::ui
