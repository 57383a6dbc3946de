#pragma once
// Entities: models of the UI thread that views render from. A handle (`Entity<T>`) keeps its
// model alive; a weak handle (`WeakEntity<T>`) does not, and is what handlers and UI tasks hold.
// State changes only inside `update`, which may `notify()`: observers then run once the
// outermost update has returned, and the windows render again at the next turn of the loop.
#include "marrowby_vi_gui/ui/question.hpp"
#include "marrowby_vi_gui/ui/ui_loop.hpp"

#include <platform/runtime/task.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace marrowby_vi_gui::ui {

class App;
template <class T>
class Entity;
template <class T>
class WeakEntity;
template <class T>
class Context;

// Ends an observation (or any registration) when dropped.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> undo) : undo_(std::move(undo)) {}
  Subscription(Subscription&& o) noexcept : undo_(std::exchange(o.undo_, {})) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      undo_ = std::exchange(o.undo_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset() {
    if (undo_) std::exchange(undo_, {})();
  }
  // Keeps the registration for as long as its target lives.
  void detach() { undo_ = {}; }

 private:
  std::function<void()> undo_;
};

enum class NotificationLevel { Info, Success, Warning, Error };

namespace detail {

struct EntityBase : std::enable_shared_from_this<EntityBase> {
  explicit EntityBase(App* a) : app(a) {}
  virtual ~EntityBase() = default;
  App* app;
  bool updating = false;
  struct Observer {
    std::uint64_t id;
    std::function<void()> fn;
  };
  std::vector<Observer> observers;
  std::uint64_t next_observer = 1;

  Subscription add_observer(std::function<void()> fn);
  bool has_observer(std::uint64_t id) const;
};

template <class T>
struct EntityCell final : EntityBase {
  using EntityBase::EntityBase;
  std::optional<T> value;  // empty only while the entity is being built
};

}  // namespace detail

class App {
 public:
  explicit App(UiLoop& loop);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  UiExecutor executor() { return UiExecutor(&loop_); }
  UiLoop& loop() { return loop_; }

  // Makes an entity; `build(Context<T>&)` gives its state and may already observe, spawn and
  // take weak handles of the new entity.
  template <class T, class Build>
  Entity<T> new_entity(Build&& build);
  template <class T>
  Entity<T> new_entity(T value) {
    return new_entity<T>([&](Context<T>&) { return std::move(value); });
  }

  // Runs `job` at the end of the current update cycle, at a later turn of the loop.
  void defer(Job job);

  // Called once per loop turn in which some entity notified: the windows render here.
  Subscription on_frame(std::function<void()> fn);
  void request_frame();
  std::uint64_t frames_requested() const { return frames_requested_; }

  // Where views' notifications go: the window that hosts them.
  using NotificationSink = std::function<void(NotificationLevel, std::string)>;
  void set_notification_sink(NotificationSink sink) { notification_sink_ = std::move(sink); }
  void push_notification(NotificationLevel level, std::string text);

  // Who answers views' questions: the window that hosts them (tests put a script here). With
  // none, a question is answered at once with none.
  void set_questions(Questions* questions) { questions_ = questions; }
  Questions* questions() const { return questions_; }
  void ask(Question question, std::function<void(Answer)> answer);

  // Opens a link in the system's browser. Only a safe link (is_safe_link) reaches the opener;
  // a refused one is told in a warning notification. False when the link was refused or there
  // is no opener.
  using LinkOpener = std::function<void(const std::string& url)>;
  void set_link_opener(LinkOpener opener) { link_opener_ = std::move(opener); }
  bool open_link(const std::string& url);

  // Called for every notify: the entity core uses these.
  void begin_update() { ++update_depth_; }
  void end_update();
  void notified(const std::shared_ptr<detail::EntityBase>& cell);

 private:
  void flush();

  UiLoop& loop_;
  std::shared_ptr<App*> alive_;
  int update_depth_ = 0;
  bool flushing_ = false;
  std::vector<std::weak_ptr<detail::EntityBase>> notified_;
  bool frame_pending_ = false;
  std::uint64_t frames_requested_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> frame_callbacks_;
  std::uint64_t next_frame_callback_ = 1;
  NotificationSink notification_sink_;
  Questions* questions_ = nullptr;
  LinkOpener link_opener_;
};

template <class T>
class Entity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : cell_(std::move(cell)) {}

  explicit operator bool() const { return cell_ != nullptr; }
  const T& read() const { return *cell_->value; }

  // Changes the state on the UI thread. An entity cannot be updated from inside its own update.
  template <class F>
  decltype(auto) update(F&& f) const {
    auto& cell = *cell_;
    if (cell.updating) throw std::logic_error("an entity was updated from inside its own update");
    cell.updating = true;
    cell.app->begin_update();
    struct Done {
      detail::EntityCell<T>& cell;
      ~Done() {
        cell.updating = false;
        cell.app->end_update();
      }
    } done{cell};
    Context<T> cx(*cell.app, cell_);
    return std::forward<F>(f)(*cell.value, cx);
  }

  void notify() const { cell_->app->notified(cell_); }
  WeakEntity<T> downgrade() const { return WeakEntity<T>(cell_); }
  App& app() const { return *cell_->app; }
  bool same_as(const Entity& other) const { return cell_ == other.cell_; }

  Subscription observe(std::function<void()> fn) const { return cell_->add_observer(std::move(fn)); }

 private:
  template <class>
  friend class WeakEntity;
  std::shared_ptr<detail::EntityCell<T>> cell_;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(const std::shared_ptr<detail::EntityCell<T>>& cell) : cell_(cell) {}

  std::optional<Entity<T>> upgrade() const {
    auto c = cell_.lock();
    if (!c || !c->value) return std::nullopt;
    return Entity<T>(std::move(c));
  }
  bool alive() const { return upgrade().has_value(); }

  // Updates the entity when it still exists: true (or the result) then, false (or none) when
  // it is gone and whatever was to be applied is dropped.
  template <class F>
  auto update(F&& f) const {
    using R = std::invoke_result_t<F, T&, Context<T>&>;
    auto e = upgrade();
    if constexpr (std::is_void_v<R>) {
      if (!e) return false;
      e->update(std::forward<F>(f));
      return true;
    } else {
      if (!e) return std::optional<R>{};
      return std::optional<R>(e->update(std::forward<F>(f)));
    }
  }

 private:
  std::weak_ptr<detail::EntityCell<T>> cell_;
};

// Spawns a UI task: a coroutine that runs and resumes only on the UI thread.
template <class R>
platform::runtime::JoinHandle<R> spawn_ui_task(App& app, asio::awaitable<R> task,
                                               std::source_location spawned_at = std::source_location::current()) {
  return platform::runtime::spawn(app.executor(), std::move(task), spawned_at);
}

template <class T>
class Context {
 public:
  Context(App& app, std::shared_ptr<detail::EntityCell<T>> cell) : app_(app), cell_(std::move(cell)) {}

  App& app() const { return app_; }
  void notify() const { app_.notified(cell_); }
  WeakEntity<T> weak_entity() const { return WeakEntity<T>(cell_); }
  Entity<T> entity() const { return Entity<T>(cell_); }

  // Runs `f(self, cx)` whenever `other` notifies, while both live and the subscription is kept.
  template <class U, class F>
  Subscription observe(const Entity<U>& other, F f) const {
    auto weak = weak_entity();
    return other.observe([weak, f = std::move(f)]() mutable {
      weak.update([&](T& self, Context<T>& cx) { f(self, cx); });
    });
  }

  template <class R>
  platform::runtime::JoinHandle<R> spawn(asio::awaitable<R> task,
                                         std::source_location spawned_at = std::source_location::current()) const {
    return spawn_ui_task(app_, std::move(task), spawned_at);
  }

  void push_notification(NotificationLevel level, std::string text) const {
    app_.push_notification(level, std::move(text));
  }
  void ask(Question question, std::function<void(Answer)> answer) const { app_.ask(std::move(question), std::move(answer)); }

 private:
  App& app_;
  std::shared_ptr<detail::EntityCell<T>> cell_;
};

template <class T, class Build>
Entity<T> App::new_entity(Build&& build) {
  auto cell = std::make_shared<detail::EntityCell<T>>(this);
  Context<T> cx(*this, cell);
  begin_update();
  struct Done {
    App& app;
    ~Done() { app.end_update(); }
  } done{*this};
  cell->value.emplace(std::forward<Build>(build)(cx));
  return Entity<T>(std::move(cell));
}

}  // namespace marrowby_vi_gui::ui
