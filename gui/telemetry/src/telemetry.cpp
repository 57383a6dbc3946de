/*
 * Starts and stops the app's telemetry and holds its process-wide state, the usage switch and the
 * stored provider pair. init_telemetry checks the collector address before it builds anything,
 * then installs the routing, publishes the providers and hooks in the panic report. Shutdown and
 * panic report both reach the providers through telemetry_providers().
 */
#include "marrowby_vi_gui/telemetry/telemetry.hpp"

#include "collector_sender.hpp"
#include "marrowby_vi_gui/telemetry/panic.hpp"
#include "marrowby_vi_gui/telemetry/pipeline.hpp"
#include "marrowby_vi_client/uuid.hpp"
#include "marrowby_vi_gui/settings.hpp"

#include <platform/runtime/task.hpp>

#ifndef FARO_COLLECTOR_URL
#error "FARO_COLLECTOR_URL must be given by the build"
#endif

namespace marrowby_vi_gui::telemetry {

std::atomic<bool> usage_data_enabled{false};

namespace {

std::atomic<const TelemetryProviders*> g_providers{nullptr};

}  // namespace

void store_telemetry_providers(const TelemetryProviders& providers) {
  // The first pair wins; a later call loses the exchange and deletes its copy. The stored pair is
  // not freed, so pointers handed out stay valid.
  auto* fresh = new TelemetryProviders(providers);
  const TelemetryProviders* expected = nullptr;
  if (!g_providers.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

const TelemetryProviders* telemetry_providers() { return g_providers.load(std::memory_order_acquire); }

void init_telemetry(std::string installation_id, bool usage_data_allowed) {
  usage_data_enabled.store(usage_data_allowed, std::memory_order_relaxed);

  // The address carries the collector key: it goes nowhere but into the requests.
  static const std::string address = FARO_COLLECTOR_URL;
  // No report exists yet: the stop is written to standard error.
  if (auto problem = opentelemetry_faro::exporter::collector_address_problem(address)) {
    platform::runtime::fatal_stop("FARO_COLLECTOR_URL is not a valid URL: " + *problem);
  }
  auto http = make_collector_http();
  PipelineConfig config;
  // Capturing by reference works because build_pipeline calls this before it returns. Both senders
  // share the one HTTP client.
  config.make_sender = [&] { return make_collector_sender(address, http); };
  auto pipeline = build_pipeline(std::move(installation_id), std::move(config));
  install_routing(pipeline.routing);
  store_telemetry_providers(pipeline.providers);
  // Comes after the providers are stored, so that a panic finds something to flush.
  install_panic_report();
}

void shutdown_telemetry() {
  const auto* p = telemetry_providers();
  if (!p) return;
  (void)p->tracer_provider->shutdown();
  (void)p->logger_provider->shutdown();
}

std::string installation_id_text(const Settings& settings) { return installation_id_text(settings.installation_id); }

std::string installation_id_text(const std::optional<std::string>& installation_id) {
  if (!installation_id) return "unknown";
  auto uuid = marrowby_vi_client::parse_uuid(*installation_id);
  return uuid ? uuid->hyphenated() : "unknown";
}

std::string device_uuid_text(std::string_view uuid_text) {
  auto uuid = marrowby_vi_client::parse_uuid(uuid_text);
  return uuid ? uuid->hyphenated() : "unknown";
}

}  // namespace marrowby_vi_gui::telemetry
