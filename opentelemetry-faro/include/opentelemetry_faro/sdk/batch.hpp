#pragma once
// The batch processor core shared by traces and logs: a bounded queue filled by the app's
// threads without waiting, and one thread that hands batches to the exporter when a batch is
// full, when the delay has passed, or on a flush or shutdown.
#include "opentelemetry_faro/sdk/common.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace opentelemetry_faro::sdk {

struct BatchConfig {
  std::size_t max_queue_size = 2048;
  std::size_t max_export_batch_size = 512;
  std::chrono::milliseconds scheduled_delay{5000};
  std::chrono::milliseconds export_timeout{30000};
  std::size_t max_concurrent_exports = 1;
  // How long a flush or a shutdown waits for the batch thread.
  std::chrono::milliseconds flush_timeout{5000};
  std::chrono::milliseconds shutdown_timeout{5000};
};

// The largest queue a variable may ask for; a larger value is unusable and leaves the default.
inline constexpr std::size_t kMaxQueueSizeCeiling = 1'000'000;

// Defaults for traces, each overridden by its OTEL_BSP_* variable.
BatchConfig span_batch_config(const EnvLookup& env);
// Defaults for logs (1 s delay), each overridden by its OTEL_BLRP_* variable.
BatchConfig log_batch_config(const EnvLookup& env);

void name_batch_thread(const std::string& name);

namespace detail {

template <class Record>
class BatchCore : public std::enable_shared_from_this<BatchCore<Record>> {
 public:
  using ExportFn = std::function<void(std::vector<Record>&&)>;
  using ShutdownFn = std::function<void()>;

  BatchCore(BatchConfig config, ExportFn export_fn, ShutdownFn shutdown_fn)
      : config_(fix(config)),
        export_(std::move(export_fn)),
        shutdown_exporter_(std::move(shutdown_fn)) {}

  void start(const std::string& thread_name) {
    auto self = this->shared_from_this();
    thread_ = std::thread([self, thread_name] {
      name_batch_thread(thread_name);
      SuppressTelemetry suppress;
      self->run();
    });
  }

  const BatchConfig& config() const { return config_; }

  // Never waits for the batch thread; a full queue drops the record. The queue takes memory
  // as it fills and gives it back as it drains, so a large limit costs nothing until used.
  void push(Record&& record) {
    if (shut_down_.load(std::memory_order_acquire)) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= config_.max_queue_size) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      queue_.push_back(std::move(record));
      // Only the push that completes a batch wakes the thread; it looks again after each export.
      wake = queue_.size() == config_.max_export_batch_size;
    }
    if (wake) cv_.notify_one();
  }

  tl::expected<void, SdkError> flush() {
    if (shut_down_.load(std::memory_order_acquire)) return tl::unexpected(SdkError{"the processor is shut down"});
    std::promise<void> done;
    auto answer = done.get_future();
    {
      std::lock_guard lock(mutex_);
      flushes_.push_back(std::move(done));
    }
    cv_.notify_one();
    if (answer.wait_for(config_.flush_timeout) != std::future_status::ready) {
      return tl::unexpected(SdkError{"the flush timed out"});
    }
    try {
      answer.get();
    } catch (const std::exception&) {
      return tl::unexpected(SdkError{"the batch thread stopped before the flush"});
    }
    return {};
  }

  tl::expected<void, SdkError> shutdown() {
    if (shut_down_.exchange(true, std::memory_order_acq_rel)) {
      return tl::unexpected(SdkError{"the processor is already shut down"});
    }
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    auto finished = stopped_.get_future();
    const bool done = finished.wait_for(config_.shutdown_timeout) == std::future_status::ready;
    if (thread_.joinable()) {
      // A batch thread stuck in an export keeps the core alive on its own and ends later.
      if (done && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
      } else {
        thread_.detach();
      }
    }
    if (!done) return tl::unexpected(SdkError{"the shutdown timed out"});
    return {};
  }

  bool is_shut_down() const { return shut_down_.load(std::memory_order_acquire); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  static BatchConfig fix(BatchConfig c) {
    if (c.max_queue_size == 0) c.max_queue_size = 1;
    if (c.max_export_batch_size > c.max_queue_size) c.max_export_batch_size = c.max_queue_size;
    if (c.max_export_batch_size == 0) c.max_export_batch_size = 1;
    return c;
  }

  // Takes up to one batch out of the queue; the lock is held.
  std::vector<Record> take_batch() {
    const std::size_t n = std::min(queue_.size(), config_.max_export_batch_size);
    std::vector<Record> batch;
    batch.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    return batch;
  }

  void export_batch(std::unique_lock<std::mutex>& lock, std::vector<Record>&& batch) {
    lock.unlock();
    try {
      export_(std::move(batch));
    } catch (const std::exception&) {
      // An exporter that throws loses that batch; the thread goes on.
    }
    lock.lock();
  }

  void drain(std::unique_lock<std::mutex>& lock) {
    while (!queue_.empty()) export_batch(lock, take_batch());
  }

  void run() {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + config_.scheduled_delay;
    while (true) {
      cv_.wait_until(lock, deadline,
                     [&] { return stop_ || !flushes_.empty() || queue_.size() >= config_.max_export_batch_size; });
      if (stop_) {
        drain(lock);
        auto waiting = std::move(flushes_);
        lock.unlock();
        try {
          if (shutdown_exporter_) shutdown_exporter_();
        } catch (const std::exception&) {
        }
        for (auto& f : waiting) f.set_value();
        stopped_.set_value();
        return;
      }
      if (!flushes_.empty()) {
        auto waiting = std::move(flushes_);
        flushes_.clear();
        drain(lock);
        for (auto& f : waiting) f.set_value();
        deadline = std::chrono::steady_clock::now() + config_.scheduled_delay;
        continue;
      }
      if (queue_.size() >= config_.max_export_batch_size) {
        export_batch(lock, take_batch());
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        drain(lock);
        deadline = std::chrono::steady_clock::now() + config_.scheduled_delay;
      }
    }
  }

  const BatchConfig config_;
  ExportFn export_;
  ShutdownFn shutdown_exporter_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Record> queue_;
  std::vector<std::promise<void>> flushes_;
  bool stop_ = false;
  std::promise<void> stopped_;
  std::atomic<bool> shut_down_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace detail

}  // namespace opentelemetry_faro::sdk
