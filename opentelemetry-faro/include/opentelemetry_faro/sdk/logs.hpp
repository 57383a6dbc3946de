/*
 * Carries log records from a Logger through its provider's processors to an exporter. The batch
 * processor puts a BatchCore in between, so exporting runs on that core's own thread rather than
 * the emitting one. A Logger keeps its provider alive through a shared pointer, and the provider
 * solely owns its processors.
 */
#pragma once
// Logs: log records, the logger provider with its processors, loggers, and the batch log
// processor.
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

struct LogTraceContext {
  TraceId trace_id{};
  SpanId span_id{};
  std::uint8_t trace_flags = 0;
};

struct LogRecord {
  std::optional<std::uint64_t> timestamp_unix_nano;
  std::optional<std::uint64_t> observed_timestamp_unix_nano;
  std::int32_t severity_number = 0;  // 0: none
  std::optional<otlp::AnyValue> body;
  std::vector<otlp::KeyValue> attributes;
  std::optional<std::string> target;
  std::optional<LogTraceContext> trace_context;
  std::shared_ptr<const InstrumentationScope> scope;
};

class LogExporter {
 public:
  virtual ~LogExporter() = default;
  // Takes the batch by value and returns nothing, so retrying or dropping after a failed send is
  // left to the exporter.
  virtual void export_logs(std::vector<LogRecord> batch) = 0;
  virtual void set_resource(const Resource&) {}
  virtual void shutdown() {}
};

class LogProcessor {
 public:
  virtual ~LogProcessor() = default;
  virtual void emit(LogRecord&& record) = 0;
  virtual tl::expected<void, SdkError> force_flush() = 0;
  virtual tl::expected<void, SdkError> shutdown() = 0;
  virtual void set_resource(const Resource&) {}
};

class BatchLogProcessor final : public LogProcessor {
 public:
  static constexpr const char* kThreadName = "OpenTelemetry.Logs.BatchProcessor";

  BatchLogProcessor(std::shared_ptr<LogExporter> exporter, BatchConfig config);
  ~BatchLogProcessor() override;

  void emit(LogRecord&& record) override;
  tl::expected<void, SdkError> force_flush() override;
  tl::expected<void, SdkError> shutdown() override;
  void set_resource(const Resource& resource) override;
  // Gives the limits as BatchCore corrected them: a queue of 100 with a batch size of 512 reports
  // a batch size of 100.
  const BatchConfig& config() const { return core_->config(); }

 private:
  std::shared_ptr<LogExporter> exporter_;
  // Shared because the running batch thread holds its own reference, so the core can outlive this
  // processor when a shutdown times out during an export.
  std::shared_ptr<detail::BatchCore<LogRecord>> core_;
};

class LoggerProvider;

class Logger {
 public:
  // Dates the record as observed now when it has no observed time, and queues it.
  void emit(LogRecord record) const;
  const InstrumentationScope& scope() const { return *scope_; }

 private:
  friend class LoggerProvider;
  // Null in a default-constructed Logger; LoggerProvider, as a friend, can fill both fields, and
  // scope() needs scope_ set.
  std::shared_ptr<const LoggerProvider> provider_;
  std::shared_ptr<const InstrumentationScope> scope_;
};

class LoggerProvider : public std::enable_shared_from_this<LoggerProvider> {
 public:
  static std::shared_ptr<LoggerProvider> make(std::vector<std::unique_ptr<LogProcessor>> processors, Resource resource);
  ~LoggerProvider();

  Logger logger(std::string name) const;
  tl::expected<void, SdkError> force_flush() const;
  tl::expected<void, SdkError> shutdown() const;
  bool is_shut_down() const { return shut_down_.load(std::memory_order_acquire); }
  const Resource& resource() const { return resource_; }
  const std::vector<std::unique_ptr<LogProcessor>>& processors() const { return processors_; }

 private:
  friend class Logger;
  // Private so that outside code goes through make(): shared_from_this() works only on an object
  // already owned by a shared_ptr.
  LoggerProvider(std::vector<std::unique_ptr<LogProcessor>> processors, Resource resource);
  std::vector<std::unique_ptr<LogProcessor>> processors_;
  Resource resource_;
  // Mutable because shutdown() is const, and atomic so that is_shut_down() can be asked from
  // another thread without a lock.
  mutable std::atomic<bool> shut_down_{false};
};

std::uint64_t now_unix_nano();

}  // namespace opentelemetry_faro::sdk
