#include "platform/log/log.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::log {

namespace {

struct Installed {
  std::uint64_t id;
  std::shared_ptr<Subscriber> subscriber;
};
using List = std::vector<Installed>;

// Subscribers change rarely (start-up, tests); events are many. Each thread keeps the list it
// last saw and only takes the lock when the version moved, so an event costs one atomic load
// when nothing changed. A removed subscriber stays alive while a thread still dispatches to it.
std::mutex g_mutex;
std::shared_ptr<const List> g_list = std::make_shared<const List>();
std::atomic<std::uint64_t> g_version{1};
std::atomic<bool> g_any{false};
std::uint64_t g_next_id = 1;
std::atomic<SpanId> g_next_span{1};

thread_local SpanId t_current_span = 0;

// What a thread keeps: the subscriber list it last saw and its name. It lives on the heap behind
// a pthread key rather than in a thread_local object: mingw-w64's emulated TLS gives a thread's
// thread_local storage back before their destructors run, which would destroy the list's
// reference from freed memory as every thread ends. The thread_local is only a pointer to it.
struct ThreadState {
  std::uint64_t version = 0;
  std::shared_ptr<const List> list;
  std::optional<std::string> name;
};
thread_local ThreadState* t_state = nullptr;

void end_thread_state(void* state) {
  // A subscriber let go here may log as it goes: that thread starts a fresh state.
  t_state = nullptr;
  delete static_cast<ThreadState*>(state);
}

ThreadState& thread_state() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    if (pthread_key_create(&k, &end_thread_state) != 0) std::abort();
    return k;
  }();
  if (t_state == nullptr) {
    t_state = new ThreadState;
    pthread_setspecific(key, t_state);
  }
  return *t_state;
}

const List& subscribers() {
  auto& state = thread_state();
  auto v = g_version.load(std::memory_order_acquire);
  if (state.version != v) {
    std::lock_guard lock(g_mutex);
    state.list = g_list;
    state.version = g_version.load(std::memory_order_relaxed);
  }
  return *state.list;
}

void remove_subscriber(std::uint64_t id) {
  std::lock_guard lock(g_mutex);
  auto next = std::make_shared<List>(*g_list);
  std::erase_if(*next, [id](const Installed& i) { return i.id == id; });
  g_any.store(!next->empty(), std::memory_order_release);
  g_list = std::move(next);
  g_version.fetch_add(1, std::memory_order_acq_rel);
}

// Threads are named as they start, before they log; asking the kernel once per thread keeps a
// system call off every event.
const std::string& thread_name() {
  auto& state = thread_state();
  if (!state.name) {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    state.name = std::string(buf);
  }
  return *state.name;
}

const Value* find_field(const Fields& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "?";
}

std::string value_text(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else return fmt::format("{}", x);
      },
      v);
}

const Value* Event::field(std::string_view name) const { return find_field(fields, name); }
const Value* SpanData::field(std::string_view name) const { return find_field(fields, name); }

SubscriberHandle& SubscriberHandle::operator=(SubscriberHandle&& o) noexcept {
  if (this != &o) {
    reset();
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}
SubscriberHandle::~SubscriberHandle() { reset(); }
void SubscriberHandle::reset() {
  if (id_ != 0) remove_subscriber(std::exchange(id_, 0));
}

SubscriberHandle add_subscriber(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_mutex);
  auto next = std::make_shared<List>(*g_list);
  auto id = g_next_id++;
  next->push_back({id, std::move(subscriber)});
  g_list = std::move(next);
  g_any.store(true, std::memory_order_release);
  g_version.fetch_add(1, std::memory_order_acq_rel);
  return SubscriberHandle(id);
}

bool enabled(Level level, std::string_view target) {
  if (!g_any.load(std::memory_order_acquire)) return false;
  for (const auto& s : subscribers()) {
    if (s.subscriber->enabled(level, target)) return true;
  }
  return false;
}

SpanId current_span() { return t_current_span; }

void event(Level level, std::string_view target, std::string message, Fields fields,
           std::optional<SpanId> parent, std::source_location location) {
  if (!g_any.load(std::memory_order_acquire)) return;
  const auto& list = subscribers();
  bool any = false;
  for (const auto& s : list) any = any || s.subscriber->enabled(level, target);
  if (!any) return;
  Event e{level,
          std::string(target),
          std::move(message),
          std::move(fields),
          parent.value_or(t_current_span),
          location,
          thread_name(),
          static_cast<std::uint64_t>(pthread_self()),
          std::chrono::system_clock::now()};
  for (const auto& s : list) {
    if (s.subscriber->enabled(level, target)) s.subscriber->on_event(e);
  }
}

CurrentSpanScope::CurrentSpanScope(SpanId id) noexcept : previous_(std::exchange(t_current_span, id)) {}
CurrentSpanScope::~CurrentSpanScope() { t_current_span = previous_; }

EnteredSpan::EnteredSpan(SpanId id) : previous_(t_current_span) {
  if (id != 0) t_current_span = id;
}
EnteredSpan::~EnteredSpan() { t_current_span = previous_; }

Span::Span(Level level, std::string_view target, std::string name, Fields fields, std::optional<SpanId> parent,
           std::source_location location) {
  if (!enabled(level, target)) return;
  data_ = std::make_unique<SpanData>();
  data_->id = g_next_span.fetch_add(1, std::memory_order_relaxed);
  data_->parent = parent.value_or(t_current_span);
  data_->level = level;
  data_->target = std::string(target);
  data_->name = std::move(name);
  data_->fields = std::move(fields);
  data_->location = location;
  data_->start = std::chrono::system_clock::now();
  for (const auto& s : subscribers()) {
    if (s.subscriber->enabled(level, target)) {
      listeners_.push_back(s.subscriber);
      s.subscriber->on_span_start(*data_);
    }
  }
}

std::shared_ptr<Span> make_shared_span(Level level, std::string_view target, std::string name, Fields fields,
                                       std::optional<SpanId> parent, std::source_location location) {
  return std::make_shared<Span>(level, target, std::move(name), std::move(fields), parent, location);
}

Span::Span(Span&& o) noexcept : data_(std::move(o.data_)), listeners_(std::move(o.listeners_)) {}
Span& Span::operator=(Span&& o) noexcept {
  if (this != &o) {
    close();
    data_ = std::move(o.data_);
    listeners_ = std::move(o.listeners_);
  }
  return *this;
}
Span::~Span() { close(); }

void Span::record(Field field) {
  if (!data_) return;
  for (const auto& s : listeners_) s->on_span_record(data_->id, field);
  for (auto& f : data_->fields) {
    if (f.name == field.name) {
      f.value = std::move(field.value);
      return;
    }
  }
  data_->fields.push_back(std::move(field));
}

void Span::close() {
  auto data = std::move(data_);
  auto listeners = std::move(listeners_);
  listeners_.clear();
  if (!data) return;
  data->end = std::chrono::system_clock::now();
  for (const auto& s : listeners) s->on_span_end(*data);
}

}  // namespace platform::log
