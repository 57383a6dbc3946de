#include "opentelemetry_faro/exporter/exporters.hpp"

#include "platform/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace opentelemetry_faro::exporter {

namespace {

constexpr const char* kTarget = "opentelemetry_faro::exporter";
constexpr std::uint32_t kHasIsRemote = 0x100;
constexpr std::uint32_t kIsRemote = 0x200;

template <std::size_t N>
std::vector<std::uint8_t> bytes_of(const std::array<std::uint8_t, N>& id) {
  return {id.begin(), id.end()};
}

std::vector<std::uint8_t> optional_id(const sdk::SpanId& id) {
  if (sdk::is_zero(id)) return {};
  return bytes_of(id);
}

otlp::Span to_otlp(sdk::SpanData&& s) {
  otlp::Span out;
  out.trace_id = bytes_of(s.context.trace_id);
  out.span_id = bytes_of(s.context.span_id);
  out.trace_state = std::move(s.context.trace_state);
  out.parent_span_id = optional_id(s.parent_span_id);
  out.flags = s.context.trace_flags | kHasIsRemote | (s.parent_is_remote ? kIsRemote : 0);
  out.name = std::move(s.name);
  out.kind = static_cast<std::int32_t>(s.kind);
  out.start_time_unix_nano = s.start_time_unix_nano;
  out.end_time_unix_nano = s.end_time_unix_nano;
  out.attributes = std::move(s.attributes);
  out.dropped_attributes_count = s.dropped_attributes_count;
  for (auto& e : s.events) {
    out.events.push_back({e.time_unix_nano, std::move(e.name), std::move(e.attributes), e.dropped_attributes_count});
  }
  out.dropped_events_count = s.dropped_events_count;
  for (auto& l : s.links) {
    otlp::Link link;
    link.trace_id = bytes_of(l.context.trace_id);
    link.span_id = bytes_of(l.context.span_id);
    link.trace_state = l.context.trace_state;
    link.attributes = std::move(l.attributes);
    link.dropped_attributes_count = l.dropped_attributes_count;
    link.flags = l.context.trace_flags | kHasIsRemote | (l.context.is_remote ? kIsRemote : 0);
    out.links.push_back(std::move(link));
  }
  out.dropped_links_count = s.dropped_links_count;
  out.status = otlp::Status{std::move(s.status_message), static_cast<std::int32_t>(s.status_code)};
  return out;
}

bool same_scope(const sdk::InstrumentationScope* a, const sdk::InstrumentationScope* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->name == b->name && a->version == b->version && a->schema_url == b->schema_url &&
         a->attributes == b->attributes;
}

std::string hex_of(const std::uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

LogLevel level_of(std::int32_t severity) {
  if (severity >= 1 && severity <= 4) return LogLevel::Trace;
  if (severity >= 5 && severity <= 8) return LogLevel::Debug;
  if (severity >= 13 && severity <= 16) return LogLevel::Warning;
  if (severity >= 17) return LogLevel::Error;
  return LogLevel::Info;
}

// The export of one batch: held-back parts first, then the batch's own, at most 50 a
// payload; on a failure worth retrying everything not sent goes back into the ring.
template <class Part, class Source>
void export_parts(HeldBackQueue<Part>& queue, const MetaSlot& slot, PayloadSender& client, Source& source,
                  std::vector<Part> TelemetryPayload::*parts_of) {
  auto meta = slot.get();
  if (!meta) {
    queue.append_while_room([&] { return source.next(); });
    return;
  }
  std::vector<Part> held = queue.take_all();
  std::size_t held_pos = 0;
  auto next = [&]() -> std::optional<Part> {
    if (held_pos < held.size()) return std::move(held[held_pos++]);
    return source.next();
  };
  while (true) {
    TelemetryPayload payload;
    payload.meta = meta;
    auto& parts = payload.*parts_of;
    parts.reserve(kMaxPartsPerPayload);
    while (parts.size() < kMaxPartsPerPayload) {
      auto part = next();
      if (!part) break;
      parts.push_back(std::move(*part));
    }
    if (parts.empty()) return;
    auto sent = client.send_payload(payload);
    if (sent) continue;
    if (!sent.error().is_retryable()) {
      MVI_DEBUG(kTarget, "Dropped telemetry payload Faro collector cannot take", {"error", sent.error().message()});
      continue;
    }
    MVI_DEBUG(kTarget, "Failed to send telemetry payload to Faro collector, holding it back",
              {"error", sent.error().message()});
    std::size_t back = 0;
    queue.append_while_room([&]() -> std::optional<Part> {
      if (back < parts.size()) return std::move(parts[back++]);
      return next();
    });
    return;
  }
}

struct SpanSource {
  std::optional<otlp::ResourceSpans> part;
  std::optional<otlp::ResourceSpans> next() { return std::exchange(part, std::nullopt); }
};

struct LogSource {
  std::vector<sdk::LogRecord>& records;
  std::size_t pos = 0;
  std::optional<LogEntry> next() {
    if (pos >= records.size()) return std::nullopt;
    return convert_log_record(records[pos++]);
  }
};

}  // namespace

std::string any_value_text(const otlp::AnyValue& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, double>) {
          return plain_double_text(x);
        } else if constexpr (std::is_same_v<T, otlp::Bytes>) {
          return fmt::format("Bytes([{}])", fmt::join(x.data, ", "));
        } else if constexpr (std::is_same_v<T, otlp::ArrayValue>) {
          std::vector<std::string> items;
          for (const auto& v : x) items.push_back(any_value_text(v));
          return fmt::format("[{}]", fmt::join(items, ", "));
        } else if constexpr (std::is_same_v<T, otlp::KeyValueList>) {
          std::vector<std::string> items;
          for (const auto& kv : x) items.push_back(kv.key + ": " + (kv.value ? any_value_text(*kv.value) : ""));
          return fmt::format("{{{}}}", fmt::join(items, ", "));
        } else {
          return fmt::format("StringIndex({})", x.index);
        }
      },
      value.value);
}

LogEntry convert_log_record(const sdk::LogRecord& record) {
  LogEntry e;
  if (record.body) e.message = any_value_text(*record.body);
  for (const auto& kv : record.attributes) {
    e.context.insert_or_assign(kv.key, kv.value ? any_value_text(*kv.value) : std::string());
  }
  if (record.target) e.context.insert_or_assign("target", *record.target);
  if (record.trace_context) {
    e.trace = LogTrace{hex_of(record.trace_context->trace_id.data(), 16), hex_of(record.trace_context->span_id.data(), 8)};
  }
  const auto when = record.timestamp_unix_nano.value_or(record.observed_timestamp_unix_nano.value_or(sdk::now_unix_nano()));
  e.timestamp = LogTimestamp::from_unix_nanos(when);
  e.level = level_of(record.severity_number);
  return e;
}

otlp::ResourceSpans convert_span_batch(std::vector<sdk::SpanData>&& batch, const sdk::Resource& resource) {
  otlp::ResourceSpans rs;
  rs.resource = otlp::Resource{resource.attributes, 0, {}};
  rs.schema_url = resource.schema_url.value_or("");
  std::vector<const sdk::InstrumentationScope*> scopes;
  for (auto& span : batch) {
    const auto* scope = span.scope.get();
    auto it = std::find_if(scopes.begin(), scopes.end(), [&](const auto* s) { return same_scope(s, scope); });
    std::size_t index = static_cast<std::size_t>(it - scopes.begin());
    if (it == scopes.end()) {
      scopes.push_back(scope);
      otlp::ScopeSpans ss;
      if (scope) {
        ss.scope = otlp::InstrumentationScope{scope->name, scope->version.value_or(""), scope->attributes, 0};
        ss.schema_url = scope->schema_url.value_or("");
      } else {
        ss.scope = otlp::InstrumentationScope{};
      }
      rs.scope_spans.push_back(std::move(ss));
    }
    rs.scope_spans[index].spans.push_back(to_otlp(std::move(span)));
  }
  return rs;
}

FaroSpanExporter::FaroSpanExporter(std::shared_ptr<PayloadSender> client, std::shared_ptr<const MetaSlot> meta)
    : client_(std::move(client)), meta_(std::move(meta)) {}

void FaroSpanExporter::set_resource(const sdk::Resource& resource) {
  std::lock_guard lock(resource_mutex_);
  resource_ = resource;
}

void FaroSpanExporter::export_spans(std::vector<sdk::SpanData> batch) {
  if (batch.empty()) return;
  sdk::Resource resource;
  {
    std::lock_guard lock(resource_mutex_);
    resource = resource_;
  }
  SpanSource source{convert_span_batch(std::move(batch), resource)};
  export_parts(queue_, *meta_, *client_, source, &TelemetryPayload::resource_spans);
}

FaroLogExporter::FaroLogExporter(std::shared_ptr<PayloadSender> client, std::shared_ptr<const MetaSlot> meta)
    : client_(std::move(client)), meta_(std::move(meta)) {}

void FaroLogExporter::export_logs(std::vector<sdk::LogRecord> batch) {
  if (batch.empty()) return;
  LogSource source{batch};
  export_parts(queue_, *meta_, *client_, source, &TelemetryPayload::logs);
}

}  // namespace opentelemetry_faro::exporter
