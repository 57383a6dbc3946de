#pragma once
// The document posted to the Faro collector: who sends (meta), finished spans in OTLP form
// and log entries in the collector's own form, written as compact JSON.
#include "opentelemetry_faro/otlp.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace opentelemetry_faro::exporter {

struct Integration {
  std::string name;
  std::string version;
};

struct SdkMeta {
  std::string name;
  std::string version;
  std::vector<Integration> integrations;
};

struct AppMeta {
  std::string name;
  std::string version;
  std::string environment;
  std::optional<std::string> namespace_;
  std::optional<std::string> release;
  std::optional<std::string> git_hash;
  std::optional<std::string> bundle_id;
  std::optional<std::string> installation_id;
};

struct SessionMeta {
  std::string id;
  std::map<std::string, std::string> attributes;  // std::string orders by byte value
};

struct PageMeta {
  std::string url;
};

struct OsMeta {
  std::string name;
  std::string version;
  std::optional<std::string> build_id;
  std::optional<std::string> detail;
};

struct DeviceMeta {
  std::optional<std::string> manufacturer;
  std::optional<std::string> model_identifier;
  std::optional<std::string> model_name;
  std::optional<std::string> brand;
  std::optional<bool> is_physical;
  std::optional<std::string> type;
};

struct Meta {
  SdkMeta sdk;
  AppMeta app;
  SessionMeta session;
  std::optional<PageMeta> page;
  std::optional<OsMeta> os;
  std::optional<DeviceMeta> device;
};

enum class LogLevel { Trace, Debug, Info, Warning, Error };

// A moment with its UTC offset: the wall-clock time written is unix time + offset.
struct LogTimestamp {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanosecond = 0;  // 0..999'999'999
  std::int32_t offset_seconds = 0;

  static LogTimestamp from_unix_nanos(std::uint64_t nanos);
};

struct LogTrace {
  std::string trace_id;
  std::string span_id;
};

struct LogEntry {
  std::string message;
  LogLevel level = LogLevel::Info;
  LogTimestamp timestamp;
  std::map<std::string, std::string> context;
  std::optional<LogTrace> trace;
};

struct TelemetryPayload {
  std::vector<otlp::ResourceSpans> resource_spans;
  std::vector<LogEntry> logs;
  std::shared_ptr<const Meta> meta;
};

// Why a payload could not be written.
struct PayloadWriteError {
  std::string reason;
  std::string message() const { return reason; }
  std::string log_form() const;
};

// The document's bytes; fails only on a log timestamp that RFC 3339 cannot carry.
tl::expected<std::string, PayloadWriteError> write_telemetry_payload(const TelemetryPayload& payload);

// Pieces of the encoding, shared with the log conversion and kept visible for tests.
std::string rfc3339_text(const LogTimestamp& t, std::string* error = nullptr);
// The shortest text that reads back to `v`, Ryu style: whole numbers keep ".0", far
// exponents use e notation ("1e20", "1.5e-7").
std::string json_double_text(double v);
// The shortest text that reads back to `v`, never in e notation and without ".0" for whole
// numbers ("3", "0.1", "100000000000000000000").
std::string plain_double_text(double v);
std::string base64_text(const std::vector<std::uint8_t>& bytes);
std::string hex_text(const std::vector<std::uint8_t>& bytes);

}  // namespace opentelemetry_faro::exporter
