#pragma once
// The small OpenTelemetry SDK layer the app's telemetry runs on: ids, resource, scopes,
// configuration from the standard OTEL_* variables, and the suppression of the SDK's own
// threads. It holds only what the app uses.
#include "opentelemetry_faro/otlp.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opentelemetry_faro::sdk {

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;

constexpr std::uint8_t kTraceFlagSampled = 0x01;

struct SpanContext {
  TraceId trace_id{};
  SpanId span_id{};
  std::uint8_t trace_flags = 0;
  std::string trace_state;
  bool is_remote = false;

  bool is_valid() const;
  bool is_sampled() const { return (trace_flags & kTraceFlagSampled) != 0; }
};

bool is_zero(const TraceId& id);
bool is_zero(const SpanId& id);
// Random, never all zero.
TraceId random_trace_id();
SpanId random_span_id();

struct InstrumentationScope {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> schema_url;
  std::vector<otlp::KeyValue> attributes;
};

struct Resource {
  std::vector<otlp::KeyValue> attributes;
  std::optional<std::string> schema_url;

  // Sets `key`, replacing a value it had (in its place) or appending it.
  void set(std::string key, otlp::AnyValue value);
  const otlp::AnyValue* get(std::string_view key) const;
};

// Reads an environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// A plain unsigned decimal number (an optional leading '+'); anything else gives none.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
std::optional<std::uint64_t> env_unsigned(const EnvLookup& env, const char* name);

// The SDK's default resource: its telemetry.sdk.* attributes, then service.name
// (OTEL_SERVICE_NAME or "unknown_service"), then those of OTEL_RESOURCE_ATTRIBUTES.
Resource default_resource(const EnvLookup& env);

// Why a flush or shutdown did not complete.
struct SdkError {
  std::string reason;
  std::string message() const { return reason; }
  std::string log_form() const;
};

// Telemetry made on a suppressed thread (the SDK's batch threads) is not exported.
bool telemetry_suppressed();
class SuppressTelemetry {
 public:
  SuppressTelemetry();
  ~SuppressTelemetry();
  SuppressTelemetry(const SuppressTelemetry&) = delete;
  SuppressTelemetry& operator=(const SuppressTelemetry&) = delete;

 private:
  bool previous_;
};

}  // namespace opentelemetry_faro::sdk
