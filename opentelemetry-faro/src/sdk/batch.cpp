/*
 * Turns environment settings into batching limits and connects span and log exporters to a shared
 * BatchCore template. Finished spans and log records are pushed into a core, which hands them back
 * in vectors through an export callback. Flush and shutdown go through that same core, while the
 * resource goes straight to the exporter. Each processor starts its core's thread in the
 * constructor and shuts the core down in the destructor if that has not happened yet.
 */
#include "opentelemetry_faro/sdk/batch.hpp"

#include "opentelemetry_faro/sdk/logs.hpp"
#include "opentelemetry_faro/sdk/trace.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace opentelemetry_faro::sdk {

namespace {

// A variable that is unset or not a plain number leaves the field as it is, so callers must put
// their own defaults into c first.
void read_common(BatchConfig& c, const EnvLookup& env, const char* queue, const char* batch, const char* delay) {
  if (auto v = env_unsigned(env, queue)) {
    // An oversized value is ignored, not clamped, so the queue_size in the warning is the earlier
    // value that stays in force.
    if (*v <= kMaxQueueSizeCeiling) {
      c.max_queue_size = static_cast<std::size_t>(*v);
    } else {
      // Read once per processor at start, so this is said once.
      MVI_WARN("opentelemetry_faro::sdk", "Queue size above the ceiling ignored", {"variable", queue},
               {"value", std::to_string(*v)}, {"ceiling", static_cast<std::uint64_t>(kMaxQueueSizeCeiling)},
               {"queue_size", static_cast<std::uint64_t>(c.max_queue_size)});
    }
  }
  if (auto v = env_unsigned(env, batch)) c.max_export_batch_size = static_cast<std::size_t>(*v);
  if (auto v = env_unsigned(env, delay)) c.scheduled_delay = std::chrono::milliseconds(*v);
  // Has to follow both reads, since either can break the rule that a batch fits in the queue. A
  // queue of 100 with a batch size of 512 gives batches of 100.
  if (c.max_export_batch_size > c.max_queue_size) c.max_export_batch_size = c.max_queue_size;
}

}  // namespace

BatchConfig span_batch_config(const EnvLookup& env) {
  BatchConfig c;
  read_common(c, env, "OTEL_BSP_MAX_QUEUE_SIZE", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "OTEL_BSP_SCHEDULE_DELAY");
  if (auto v = env_unsigned(env, "OTEL_BSP_EXPORT_TIMEOUT")) c.export_timeout = std::chrono::milliseconds(*v);
  if (auto v = env_unsigned(env, "OTEL_BSP_MAX_CONCURRENT_EXPORTS")) c.max_concurrent_exports = *v;
  return c;
}

BatchConfig log_batch_config(const EnvLookup& env) {
  BatchConfig c;
  // Set before read_common so that OTEL_BLRP_SCHEDULE_DELAY can still replace it.
  c.scheduled_delay = std::chrono::milliseconds(1000);
  read_common(c, env, "OTEL_BLRP_MAX_QUEUE_SIZE", "OTEL_BLRP_MAX_EXPORT_BATCH_SIZE", "OTEL_BLRP_SCHEDULE_DELAY");
  return c;
}

void name_batch_thread(const std::string& name) { platform::runtime::set_current_thread_name(name); }

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchConfig config)
    : exporter_(std::move(exporter)) {
  auto* ex = exporter_.get();
  // The core keeps the exporter alive for as long as its thread runs.
  core_ = std::make_shared<detail::BatchCore<SpanData>>(
      config, [keep = exporter_, ex](std::vector<SpanData>&& batch) { ex->export_spans(std::move(batch)); },
      [ex] { ex->shutdown(); });
  core_->start(kThreadName);
}

BatchSpanProcessor::~BatchSpanProcessor() {
  if (!core_->is_shut_down()) (void)core_->shutdown();
}

void BatchSpanProcessor::on_end(SpanData&& span) {
  // Spans without the sampled flag stop here and take no room in the queue.
  if (!span.context.is_sampled()) return;
  core_->push(std::move(span));
}
tl::expected<void, SdkError> BatchSpanProcessor::force_flush() { return core_->flush(); }
tl::expected<void, SdkError> BatchSpanProcessor::shutdown() { return core_->shutdown(); }
void BatchSpanProcessor::set_resource(const Resource& resource) { exporter_->set_resource(resource); }

BatchLogProcessor::BatchLogProcessor(std::shared_ptr<LogExporter> exporter, BatchConfig config)
    : exporter_(std::move(exporter)) {
  auto* ex = exporter_.get();
  // The body never uses keep; capturing it is what holds the exporter alive while ex is called, so
  // it is not dead code.
  core_ = std::make_shared<detail::BatchCore<LogRecord>>(
      config, [keep = exporter_, ex](std::vector<LogRecord>&& batch) { ex->export_logs(std::move(batch)); },
      [ex] { ex->shutdown(); });
  core_->start(kThreadName);
}

BatchLogProcessor::~BatchLogProcessor() {
  if (!core_->is_shut_down()) (void)core_->shutdown();
}

void BatchLogProcessor::emit(LogRecord&& record) { core_->push(std::move(record)); }
tl::expected<void, SdkError> BatchLogProcessor::force_flush() { return core_->flush(); }
tl::expected<void, SdkError> BatchLogProcessor::shutdown() { return core_->shutdown(); }
void BatchLogProcessor::set_resource(const Resource& resource) { exporter_->set_resource(resource); }

}  // namespace opentelemetry_faro::sdk
