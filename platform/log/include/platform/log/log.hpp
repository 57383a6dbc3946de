#pragma once
// Structured logging: events (level, target, message, named typed fields, source location,
// thread, parent span) and RAII spans with fields, handed to whatever subscribers are installed.
// With none installed an event costs one atomic load.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
std::string_view level_name(Level level);  // "TRACE" ... "ERROR"

using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;

struct Field {
  std::string name;
  Value value;

  Field(std::string_view n, bool v) : name(n), value(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Field(std::string_view n, T v) : name(n), value(static_cast<std::int64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Field(std::string_view n, T v) : name(n), value(static_cast<std::uint64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Field(std::string_view n, T v) : name(n), value(static_cast<double>(v)) {}
  Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
};
using Fields = std::vector<Field>;

// The text of a value as a log line shows it: numbers in decimal, flags "true"/"false".
std::string value_text(const Value& v);

using SpanId = std::uint64_t;  // 0: no span

struct Event {
  Level level;
  std::string target;
  std::string message;
  Fields fields;
  SpanId parent = 0;
  std::source_location location;
  std::string thread_name;
  std::uint64_t thread_id = 0;
  std::chrono::system_clock::time_point time;

  const Value* field(std::string_view name) const;
};

struct SpanData {
  SpanId id = 0;
  SpanId parent = 0;
  Level level = Level::Info;
  std::string target;
  std::string name;
  Fields fields;
  std::source_location location;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;  // set when the span closes

  const Value* field(std::string_view name) const;
};

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Cheap: called for every event and span before anything is built.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void on_event(const Event& event) = 0;
  virtual void on_span_start(const SpanData&) {}
  // A field recorded on an open span after it started.
  virtual void on_span_record(SpanId, const Field&) {}
  virtual void on_span_end(const SpanData&) {}
};

// Keeps a subscriber installed while it lives.
class SubscriberHandle {
 public:
  SubscriberHandle() = default;
  explicit SubscriberHandle(std::uint64_t id) : id_(id) {}
  SubscriberHandle(SubscriberHandle&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  SubscriberHandle& operator=(SubscriberHandle&& o) noexcept;
  SubscriberHandle(const SubscriberHandle&) = delete;
  SubscriberHandle& operator=(const SubscriberHandle&) = delete;
  ~SubscriberHandle();
  void reset();

 private:
  std::uint64_t id_ = 0;
};

[[nodiscard]] SubscriberHandle add_subscriber(std::shared_ptr<Subscriber> subscriber);

// True when some subscriber wants events of this level and target.
bool enabled(Level level, std::string_view target);

// The span entered on this thread (see Span::enter), or 0.
SpanId current_span();

// Logs one event. `parent` defaults to the span entered on this thread.
void event(Level level, std::string_view target, std::string message, Fields fields = {},
           std::optional<SpanId> parent = std::nullopt,
           std::source_location location = std::source_location::current());

class Span;

// Makes `id` the current span of this thread while it lives, 0 (no span) included, then puts
// back the one before. The runtime runs each job of a task under the task's span this way.
class CurrentSpanScope {
 public:
  explicit CurrentSpanScope(SpanId id) noexcept;
  CurrentSpanScope(const CurrentSpanScope&) = delete;
  CurrentSpanScope& operator=(const CurrentSpanScope&) = delete;
  ~CurrentSpanScope();

 private:
  SpanId previous_;
};

// Marks a span as the current one of this thread while it lives.
class EnteredSpan {
 public:
  explicit EnteredSpan(SpanId id);
  EnteredSpan(const EnteredSpan&) = delete;
  EnteredSpan& operator=(const EnteredSpan&) = delete;
  ~EnteredSpan();

 private:
  SpanId previous_;
};

// A span: opened when made, closed when it goes. A span that no subscriber wants has id 0
// and costs nothing more. The subscribers that took a span's start get its records and its
// end, even when their filter would turn the span away by then.
class Span {
 public:
  Span() = default;
  Span(Level level, std::string_view target, std::string name, Fields fields = {},
       std::optional<SpanId> parent = std::nullopt,
       std::source_location location = std::source_location::current());
  Span(Span&& o) noexcept;
  Span& operator=(Span&& o) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span();

  SpanId id() const { return data_ ? data_->id : 0; }
  explicit operator bool() const { return data_ != nullptr; }
  void record(Field field);
  [[nodiscard]] EnteredSpan enter() const { return EnteredSpan(id()); }
  // Closes the span now.
  void close();

 private:
  std::unique_ptr<SpanData> data_;
  std::vector<std::shared_ptr<Subscriber>> listeners_;
};

// Runs `f` with `span` as the current span of this thread: a task spawned in it runs in it.
template <class F>
decltype(auto) with_span(const Span& span, F&& f) {
  const auto entered = span.enter();
  return std::forward<F>(f)();
}

// A span owned by a shared pointer, for work whose end is seen elsewhere. Use this rather than
// std::make_shared<Span>: that constructs the span inside the standard library, which would be
// taken as the place that opened it.
[[nodiscard]] std::shared_ptr<Span> make_shared_span(Level level, std::string_view target, std::string name,
                                                     Fields fields = {}, std::optional<SpanId> parent = std::nullopt,
                                                     std::source_location location = std::source_location::current());

}  // namespace platform::log

// Event macros: the arguments are evaluated only when someone listens.
#define MVI_LOG(level, target, message, ...)                                           \
  do {                                                                                 \
    if (::platform::log::enabled((level), (target)))                                   \
      ::platform::log::event((level), (target), (message), ::platform::log::Fields{__VA_ARGS__}); \
  } while (0)
#define MVI_TRACE(target, message, ...) MVI_LOG(::platform::log::Level::Trace, target, message, __VA_ARGS__)
#define MVI_DEBUG(target, message, ...) MVI_LOG(::platform::log::Level::Debug, target, message, __VA_ARGS__)
#define MVI_INFO(target, message, ...) MVI_LOG(::platform::log::Level::Info, target, message, __VA_ARGS__)
#define MVI_WARN(target, message, ...) MVI_LOG(::platform::log::Level::Warn, target, message, __VA_ARGS__)
#define MVI_ERROR(target, message, ...) MVI_LOG(::platform::log::Level::Error, target, message, __VA_ARGS__)
