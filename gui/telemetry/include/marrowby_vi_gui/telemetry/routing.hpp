#pragma once
// Where spans and events go: behind the usage-data filter and the target filter, the span
// layer turns spans into OpenTelemetry spans and the log bridge turns events into log records.
#include "opentelemetry_faro/sdk/logs.hpp"
#include "opentelemetry_faro/sdk/trace.hpp"
#include "platform/log/log.hpp"

#include <atomic>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace marrowby_vi_gui::telemetry {

struct UsageDataFilter {
  const std::atomic<bool>* enabled;
  bool admits() const { return enabled->load(std::memory_order_relaxed); }
};

// "marrowby_vi_gui*" from info up, "marrowby_vi_client*" from warn up, nothing else.
struct TelemetryTargetFilter {
  bool admits(platform::log::Level level, std::string_view target) const;
};

// Severity numbers of the log records: 1, 5, 9, 13, 17.
std::int32_t severity_number(platform::log::Level level);

class TelemetryRouting final : public platform::log::Subscriber {
 public:
  TelemetryRouting(const std::atomic<bool>& usage_data, opentelemetry_faro::sdk::Tracer tracer,
                   opentelemetry_faro::sdk::Logger logger);

  bool enabled(platform::log::Level level, std::string_view target) const override;
  void on_event(const platform::log::Event& event) override;
  void on_span_start(const platform::log::SpanData& span) override;
  void on_span_record(platform::log::SpanId id, const platform::log::Field& field) override;
  void on_span_end(const platform::log::SpanData& span) override;

 private:
  struct OpenSpan {
    opentelemetry_faro::sdk::Span otel;
  };

  UsageDataFilter usage_;
  TelemetryTargetFilter targets_;
  opentelemetry_faro::sdk::Tracer tracer_;
  opentelemetry_faro::sdk::Logger logger_;
  std::mutex mutex_;
  std::unordered_map<platform::log::SpanId, OpenSpan> open_;
};

}  // namespace marrowby_vi_gui::telemetry
