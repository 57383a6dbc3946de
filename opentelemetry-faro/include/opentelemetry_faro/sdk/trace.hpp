#pragma once
// Traces: span limits, the sampler, finished span records, the tracer provider with its
// processors, tracers, and the batch span processor.
#include "opentelemetry_faro/sdk/batch.hpp"
#include "opentelemetry_faro/sdk/common.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace opentelemetry_faro::sdk {

struct SpanLimits {
  std::uint32_t max_attributes_per_span = 128;
  std::uint32_t max_events_per_span = 128;
  std::uint32_t max_links_per_span = 128;
  std::uint32_t max_attributes_per_event = 128;
  std::uint32_t max_attributes_per_link = 128;
};

// Defaults, overridden by OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT, OTEL_SPAN_EVENT_COUNT_LIMIT and
// OTEL_SPAN_LINK_COUNT_LIMIT.
SpanLimits span_limits_from_env(const EnvLookup& env);

struct Sampler {
  enum class Kind { AlwaysOn, AlwaysOff, TraceIdRatio };
  Kind root = Kind::AlwaysOn;
  double ratio = 1.0;
  bool parent_based = true;

  // Whether a new span with this trace id and parent is recorded and sampled.
  bool should_sample(const std::optional<SpanContext>& parent, const TraceId& trace_id) const;
};

// Parent-based always-on, or what OTEL_TRACES_SAMPLER and OTEL_TRACES_SAMPLER_ARG ask for.
Sampler sampler_from_env(const EnvLookup& env);

enum class SpanKind : std::int32_t { Internal = 1, Server = 2, Client = 3, Producer = 4, Consumer = 5 };
enum class StatusCode : std::int32_t { Unset = 0, Ok = 1, Error = 2 };

struct SpanEvent {
  std::string name;
  std::uint64_t time_unix_nano = 0;
  std::vector<otlp::KeyValue> attributes;
  std::uint32_t dropped_attributes_count = 0;
};

struct SpanLink {
  SpanContext context;
  std::vector<otlp::KeyValue> attributes;
  std::uint32_t dropped_attributes_count = 0;
};

// A finished span as the processors and exporters see it.
struct SpanData {
  SpanContext context;
  SpanId parent_span_id{};  // all zero: a root span
  bool parent_is_remote = false;
  SpanKind kind = SpanKind::Internal;
  std::string name;
  std::uint64_t start_time_unix_nano = 0;
  std::uint64_t end_time_unix_nano = 0;
  std::vector<otlp::KeyValue> attributes;
  std::uint32_t dropped_attributes_count = 0;
  std::vector<SpanEvent> events;
  std::uint32_t dropped_events_count = 0;
  std::vector<SpanLink> links;
  std::uint32_t dropped_links_count = 0;
  StatusCode status_code = StatusCode::Unset;
  std::string status_message;
  std::shared_ptr<const InstrumentationScope> scope;
};

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Success or failure is the exporter's business; the processor goes on either way.
  virtual void export_spans(std::vector<SpanData> batch) = 0;
  virtual void set_resource(const Resource&) {}
  virtual void shutdown() {}
};

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void on_end(SpanData&& span) = 0;
  virtual tl::expected<void, SdkError> force_flush() = 0;
  virtual tl::expected<void, SdkError> shutdown() = 0;
  virtual void set_resource(const Resource&) {}
};

class BatchSpanProcessor final : public SpanProcessor {
 public:
  static constexpr const char* kThreadName = "OpenTelemetry.Traces.BatchProcessor";

  // Starts the batch thread.
  BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchConfig config);
  ~BatchSpanProcessor() override;

  void on_end(SpanData&& span) override;
  tl::expected<void, SdkError> force_flush() override;
  tl::expected<void, SdkError> shutdown() override;
  void set_resource(const Resource& resource) override;
  const BatchConfig& config() const { return core_->config(); }

 private:
  std::shared_ptr<SpanExporter> exporter_;
  std::shared_ptr<detail::BatchCore<SpanData>> core_;
};

struct TracerProviderConfig {
  SpanLimits limits;
  Sampler sampler;
};
TracerProviderConfig tracer_provider_config_from_env(const EnvLookup& env);

class TracerProvider;

// An open span. Ending it hands its record to the provider's processors; a span that the
// sampler dropped keeps its context for its children and records nothing.
class Span {
 public:
  Span() = default;
  Span(Span&&) noexcept = default;
  Span& operator=(Span&&) noexcept = default;
  ~Span();

  const SpanContext& context() const { return context_; }
  bool is_recording() const { return data_ != nullptr; }
  void set_attribute(otlp::KeyValue attribute);
  void add_event(std::string name, std::uint64_t time_unix_nano, std::vector<otlp::KeyValue> attributes);
  void set_status(StatusCode code, std::string message = {});
  void end(std::uint64_t end_unix_nano);

 private:
  friend class Tracer;
  std::shared_ptr<const TracerProvider> provider_;
  SpanContext context_;
  std::unique_ptr<SpanData> data_;
};

class Tracer {
 public:
  Span start_span(std::string name, const std::optional<SpanContext>& parent,
                  std::vector<otlp::KeyValue> attributes, std::uint64_t start_unix_nano,
                  SpanKind kind = SpanKind::Internal) const;
  const InstrumentationScope& scope() const { return *scope_; }

 private:
  friend class TracerProvider;
  std::shared_ptr<const TracerProvider> provider_;
  std::shared_ptr<const InstrumentationScope> scope_;
};

class TracerProvider : public std::enable_shared_from_this<TracerProvider> {
 public:
  // Hands `resource` to every processor.
  static std::shared_ptr<TracerProvider> make(std::vector<std::unique_ptr<SpanProcessor>> processors,
                                              Resource resource, TracerProviderConfig config = {});
  ~TracerProvider();

  Tracer tracer(std::string name, std::optional<std::string> version = std::nullopt) const;
  // Each processor in order; the first error, if any, after all have run.
  tl::expected<void, SdkError> force_flush() const;
  // Once: later calls fail and leave the processors alone.
  tl::expected<void, SdkError> shutdown() const;
  bool is_shut_down() const { return shut_down_.load(std::memory_order_acquire); }
  const Resource& resource() const { return resource_; }
  const TracerProviderConfig& config() const { return config_; }
  const std::vector<std::unique_ptr<SpanProcessor>>& processors() const { return processors_; }

  void on_end(SpanData&& span) const;

 private:
  TracerProvider(std::vector<std::unique_ptr<SpanProcessor>> processors, Resource resource, TracerProviderConfig config);
  std::vector<std::unique_ptr<SpanProcessor>> processors_;
  Resource resource_;
  TracerProviderConfig config_;
  mutable std::atomic<bool> shut_down_{false};
};

}  // namespace opentelemetry_faro::sdk
