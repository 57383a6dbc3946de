/*
 * Turns what the platform log reports into OpenTelemetry data. An event becomes a log record and,
 * if its parent span is open here, an event of that span too. Spans stay in open_ from start to
 * end, keyed by their log id and guarded by mutex_, so that children, events and later fields can
 * find them. A lookup that misses is normal: a span turned away by the filters has no entry, and
 * what refers to it goes on without a parent.
 */
#include "marrowby_vi_gui/telemetry/routing.hpp"

#include "platform/runtime/runtime.hpp"

#include <pthread.h>

#include <chrono>
#include <limits>

namespace marrowby_vi_gui::telemetry {

namespace sdk = opentelemetry_faro::sdk;
namespace otlp = opentelemetry_faro::otlp;
using platform::log::Level;

namespace {

// Times before 1970 become 0; the unsigned cast would turn them into huge values.
std::uint64_t unix_nanos(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

otlp::AnyValue to_any(const platform::log::Value& v) {
  return std::visit(
      [](const auto& x) -> otlp::AnyValue {
        using T = std::decay_t<decltype(x)>;
        // 9223372036854775807 still goes out as an integer, 9223372036854775808 as text.
        if constexpr (std::is_same_v<T, std::uint64_t>) {
          // OpenTelemetry integers are signed; larger values keep their digits as text.
          if (x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(x);
          return static_cast<std::int64_t>(x);
        } else {
          return otlp::AnyValue(x);
        }
      },
      v);
}

// An outcome's failure travels in the field "error"; it also names the exception.
void add_field(std::vector<otlp::KeyValue>& out, const platform::log::Field& f) {
  out.push_back({f.name, to_any(f.value), 0});
  if (f.name == "error") out.push_back({"exception.message", otlp::AnyValue(platform::log::value_text(f.value)), 0});
}

void add_location(std::vector<otlp::KeyValue>& out, const std::source_location& loc, std::string_view target) {
  out.push_back({"code.file.path", otlp::AnyValue(std::string(loc.file_name())), 0});
  out.push_back({"code.module.name", otlp::AnyValue(std::string(target)), 0});
  out.push_back({"code.line.number", otlp::AnyValue(static_cast<std::int64_t>(loc.line())), 0});
}

}  // namespace

bool TelemetryTargetFilter::admits(Level level, std::string_view target) const {
  // Only the start of the target counts: "marrowby_vi_gui::updater" matches, "gui_marrowby_vi_gui"
  // does not.
  if (target.starts_with("marrowby_vi_gui")) return level >= Level::Info;
  if (target.starts_with("marrowby_vi_client")) return level >= Level::Warn;
  return false;
}

std::int32_t severity_number(Level level) {
  switch (level) {
    case Level::Trace: return 1;
    case Level::Debug: return 5;
    case Level::Info: return 9;
    case Level::Warn: return 13;
    case Level::Error: return 17;
  }
  // Reached only by a value that no case names; it counts as Info.
  return 9;
}

TelemetryRouting::TelemetryRouting(const std::atomic<bool>& usage_data, sdk::Tracer tracer, sdk::Logger logger)
    : usage_{&usage_data}, tracer_(std::move(tracer)), logger_(std::move(logger)) {}

// The switch is read anew at each check, so a change takes effect from the next span or event on.
// The last condition turns away threads that run under SuppressTelemetry.
bool TelemetryRouting::enabled(Level level, std::string_view target) const {
  return usage_.admits() && targets_.admits(level, target) && !sdk::telemetry_suppressed();
}

void TelemetryRouting::on_event(const platform::log::Event& event) {
  sdk::LogRecord record;
  record.timestamp_unix_nano = unix_nanos(event.time);
  record.severity_number = severity_number(event.level);
  record.body = otlp::AnyValue(event.message);
  record.target = event.target;
  record.attributes.reserve(event.fields.size());
  // The log record gets the fields as they are; exception.message and the code location go only to
  // the span event below.
  for (const auto& f : event.fields) record.attributes.push_back({f.name, to_any(f.value), 0});

  // Id 0 means no parent. The lock is held until the span event is added, because the iterator and
  // ctx point into open_, where another thread may be ending the same span.
  if (event.parent != 0) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(event.parent);
    if (it != open_.end()) {
      const auto& ctx = it->second.otel.context();
      record.trace_context = sdk::LogTraceContext{ctx.trace_id, ctx.span_id, ctx.trace_flags};
      std::vector<otlp::KeyValue> attrs;
      // Four more: three location attributes and one exception.message for an "error" field.
      attrs.reserve(event.fields.size() + 4);
      for (const auto& f : event.fields) add_field(attrs, f);
      add_location(attrs, event.location, event.target);
      it->second.otel.add_event(event.message, *record.timestamp_unix_nano, std::move(attrs));
    }
  }
  logger_.emit(std::move(record));
}

void TelemetryRouting::on_span_start(const platform::log::SpanData& span) {
  std::optional<sdk::SpanContext> parent;
  if (span.parent != 0) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(span.parent);
    // Only the context is copied out, so the lock is free again while the tracer starts the new
    // span.
    if (it != open_.end()) parent = it->second.otel.context();
  }
  std::vector<otlp::KeyValue> attrs;
  // Six more: three for the location, two for the thread, one for exception.message.
  attrs.reserve(span.fields.size() + 6);
  for (const auto& f : span.fields) add_field(attrs, f);
  add_location(attrs, span.location, span.target);
  attrs.push_back({"thread.id", otlp::AnyValue(static_cast<std::int64_t>(pthread_self())), 0});
  attrs.push_back({"thread.name", otlp::AnyValue(platform::runtime::current_thread_name()), 0});
  auto otel = tracer_.start_span(span.name, parent, std::move(attrs), unix_nanos(span.start));
  std::lock_guard lock(mutex_);
  open_.insert_or_assign(span.id, OpenSpan{std::move(otel)});
}

void TelemetryRouting::on_span_record(platform::log::SpanId id, const platform::log::Field& field) {
  std::vector<otlp::KeyValue> attrs;
  add_field(attrs, field);
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  // The span was turned away or has already ended, so the field is dropped.
  if (it == open_.end()) return;
  for (auto& kv : attrs) it->second.otel.set_attribute(std::move(kv));
}

void TelemetryRouting::on_span_end(const platform::log::SpanData& span) {
  sdk::Span otel;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(span.id);
    if (it == open_.end()) return;
    // Taken out under the lock but ended after it is released, so the work of ending a span does
    // not hold up other threads.
    otel = std::move(it->second.otel);
    open_.erase(it);
  }
  // Spans here are not told when they are entered and left, so the whole life counts as busy.
  const auto start = unix_nanos(span.start);
  const auto end = unix_nanos(span.end);
  // The wall clock can be set back during a span. A start of 1000 and an end of 400 give 0 here,
  // where the plain unsigned difference would wrap round.
  const auto busy = end > start ? end - start : 0;
  otel.set_attribute({"busy_ns", otlp::AnyValue(static_cast<std::int64_t>(busy)), 0});
  otel.set_attribute({"idle_ns", otlp::AnyValue(std::int64_t{0}), 0});
  otel.end(end);
}

}  // namespace marrowby_vi_gui::telemetry
