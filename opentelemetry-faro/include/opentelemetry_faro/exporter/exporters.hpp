#pragma once
// The span and log exporters: batches become payload parts, sent at most 50 a payload; parts
// that may get through later wait in a fixed ring of 500, parts the collector cannot take are
// dropped.
#include "opentelemetry_faro/exporter/collector_error.hpp"
#include "opentelemetry_faro/exporter/meta_slot.hpp"
#include "opentelemetry_faro/exporter/payload.hpp"
#include "opentelemetry_faro/sdk/logs.hpp"
#include "opentelemetry_faro/sdk/trace.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace opentelemetry_faro::exporter {

inline constexpr std::size_t kHeldBackCapacity = 500;
inline constexpr std::size_t kMaxPartsPerPayload = 50;

// A first-in first-out ring with fixed room; it never grows.
template <class T>
class HeldBackQueue {
 public:
  explicit HeldBackQueue(std::size_t capacity) : slots_(capacity) {}

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::size_t capacity() const { return slots_.size(); }

  std::vector<T> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<T> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
      auto& slot = slots_[(head_ + i) % slots_.size()];
      out.push_back(std::move(*slot));
      slot.reset();
    }
    head_ = 0;
    count_ = 0;
    return out;
  }

  // Appends from `next()` while there is room and it gives parts; returns how many went in.
  template <class Next>
  std::size_t append_while_room(Next&& next) {
    std::lock_guard lock(mutex_);
    std::size_t added = 0;
    while (count_ < slots_.size()) {
      std::optional<T> part = next();
      if (!part) break;
      slots_[(head_ + count_) % slots_.size()] = std::move(*part);
      ++count_;
      ++added;
    }
    return added;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// Log record to log entry; dated now when the record has no time at all.
LogEntry convert_log_record(const sdk::LogRecord& record);
// A value as the log context shows it.
std::string any_value_text(const otlp::AnyValue& value);
// A batch of finished spans as one OTLP resource-spans record.
otlp::ResourceSpans convert_span_batch(std::vector<sdk::SpanData>&& batch, const sdk::Resource& resource);

class FaroSpanExporter final : public sdk::SpanExporter {
 public:
  FaroSpanExporter(std::shared_ptr<PayloadSender> client, std::shared_ptr<const MetaSlot> meta);

  void export_spans(std::vector<sdk::SpanData> batch) override;
  void set_resource(const sdk::Resource& resource) override;
  std::size_t held_back() const { return queue_.size(); }

 private:
  std::shared_ptr<PayloadSender> client_;
  std::shared_ptr<const MetaSlot> meta_;
  mutable std::mutex resource_mutex_;
  sdk::Resource resource_;
  HeldBackQueue<otlp::ResourceSpans> queue_{kHeldBackCapacity};
};

class FaroLogExporter final : public sdk::LogExporter {
 public:
  FaroLogExporter(std::shared_ptr<PayloadSender> client, std::shared_ptr<const MetaSlot> meta);

  void export_logs(std::vector<sdk::LogRecord> batch) override;
  std::size_t held_back() const { return queue_.size(); }

 private:
  std::shared_ptr<PayloadSender> client_;
  std::shared_ptr<const MetaSlot> meta_;
  HeldBackQueue<LogEntry> queue_{kHeldBackCapacity};
};

}  // namespace opentelemetry_faro::exporter
