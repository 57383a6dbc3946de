#pragma once
// The payload's meta record, shared by both exporters: empty until the set-up fills it.
#include "opentelemetry_faro/exporter/payload.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace opentelemetry_faro::exporter {

class MetaSlot {
 public:
  std::shared_ptr<const Meta> get() const {
    std::shared_lock lock(mutex_);
    return meta_;
  }
  void fill(std::shared_ptr<const Meta> meta) {
    std::unique_lock lock(mutex_);
    meta_ = std::move(meta);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Meta> meta_;
};

}  // namespace opentelemetry_faro::exporter
