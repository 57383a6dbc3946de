/*
 * Stores each payload in memory and reports success, so tests can look at what would have been
 * sent. Sending may happen on a batch thread while a test reads, so both sides take the mutex and
 * readers get copies.
 */
#pragma once
// A payload sender that keeps what it is given, for tests that need no network.
#include "opentelemetry_faro/exporter/collector_error.hpp"

#include <mutex>
#include <vector>

namespace marrowby_vi_gui::telemetry::testing {

class FakeSender : public opentelemetry_faro::exporter::PayloadSender {
 public:
  tl::expected<void, opentelemetry_faro::exporter::CollectorError> send_payload(
      const opentelemetry_faro::exporter::TelemetryPayload& payload) override {
    std::lock_guard lock(mutex_);
    payloads_.push_back(payload);
    return {};
  }
  std::vector<opentelemetry_faro::exporter::TelemetryPayload> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  // Takes no lock of its own: payloads() locks, and locking the same std::mutex twice on one
  // thread is undefined. The entries keep their order of arrival.
  std::vector<opentelemetry_faro::exporter::LogEntry> logs() const {
    std::vector<opentelemetry_faro::exporter::LogEntry> out;
    for (const auto& p : payloads()) out.insert(out.end(), p.logs.begin(), p.logs.end());
    return out;
  }
  std::vector<opentelemetry_faro::otlp::Span> spans() const {
    std::vector<opentelemetry_faro::otlp::Span> out;
    for (const auto& p : payloads()) {
      for (const auto& rs : p.resource_spans) {
        for (const auto& ss : rs.scope_spans) out.insert(out.end(), ss.spans.begin(), ss.spans.end());
      }
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<opentelemetry_faro::exporter::TelemetryPayload> payloads_;
};

}  // namespace marrowby_vi_gui::telemetry::testing
