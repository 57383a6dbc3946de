/*
 * Carries log records from a Logger to the processors of its LoggerProvider. A Logger shares
 * ownership of the provider, so the provider outlives its loggers, but it can be shut down
 * earlier, and emit then discards records.
 */
#include "opentelemetry_faro/sdk/logs.hpp"

#include <chrono>

namespace opentelemetry_faro::sdk {

std::uint64_t now_unix_nano() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void Logger::emit(LogRecord record) const {
  const auto& processors = provider_->processors_;
  if (processors.empty() || provider_->is_shut_down()) return;
  // A time already set by the caller is kept.
  if (!record.observed_timestamp_unix_nano) record.observed_timestamp_unix_nano = now_unix_nano();
  record.scope = scope_;
  // All processors but the last get a copy; the last takes the original, so a single processor
  // costs no copy.
  for (std::size_t i = 0; i + 1 < processors.size(); ++i) {
    LogRecord copy = record;
    processors[i]->emit(std::move(copy));
  }
  processors.back()->emit(std::move(record));
}

std::shared_ptr<LoggerProvider> LoggerProvider::make(std::vector<std::unique_ptr<LogProcessor>> processors,
                                                     Resource resource) {
  return std::shared_ptr<LoggerProvider>(new LoggerProvider(std::move(processors), std::move(resource)));
}

LoggerProvider::LoggerProvider(std::vector<std::unique_ptr<LogProcessor>> processors, Resource resource)
    : processors_(std::move(processors)), resource_(std::move(resource)) {
  for (auto& p : processors_) p->set_resource(resource_);
}

LoggerProvider::~LoggerProvider() {
  if (!is_shut_down()) (void)shutdown();
}

// Needs a provider owned by a shared_ptr, as make returns, because shared_from_this throws without
// one.
Logger LoggerProvider::logger(std::string name) const {
  Logger l;
  l.provider_ = shared_from_this();
  auto scope = std::make_shared<InstrumentationScope>();
  scope->name = std::move(name);
  l.scope_ = std::move(scope);
  return l;
}

tl::expected<void, SdkError> LoggerProvider::force_flush() const {
  tl::expected<void, SdkError> result;
  for (const auto& p : processors_) {
    auto r = p->force_flush();
    // Keeps the first error but still flushes the remaining processors.
    if (!r && result) result = r;
  }
  return result;
}

tl::expected<void, SdkError> LoggerProvider::shutdown() const {
  // The exchange lets just one caller through, and sets the flag before processors stop, so new
  // emits are already being turned away.
  if (shut_down_.exchange(true, std::memory_order_acq_rel)) {
    return tl::unexpected(SdkError{"the logger provider is already shut down"});
  }
  tl::expected<void, SdkError> result;
  for (const auto& p : processors_) {
    auto r = p->shutdown();
    if (!r && result) result = r;
  }
  return result;
}

}  // namespace opentelemetry_faro::sdk
