#pragma once
// The parts init_telemetry puts together, buildable on their own so tests can point them at a
// collector of their own and take them down again.
#include "marrowby_vi_gui/telemetry/routing.hpp"
#include "marrowby_vi_gui/telemetry/telemetry.hpp"
#include "opentelemetry_faro/exporter/collector_error.hpp"
#include "opentelemetry_faro/exporter/exporters.hpp"
#include "opentelemetry_faro/exporter/meta_slot.hpp"
#include "platform/log/log.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marrowby_vi_gui::telemetry {

inline constexpr const char* kAppName = "Marrowby Vehicle Interface";
inline constexpr const char* kServiceName = "marrowby-vi-app";
inline constexpr const char* kEnvironment = "production";
std::string app_version();

struct OsFacts {
  std::string name;
  std::string version;  // "Unknown" when it cannot be read
};
OsFacts read_os_facts();

// 64 random bits from the system's generator as 16 lower-case hex digits.
std::string make_session_id();

opentelemetry_faro::exporter::Meta make_meta(std::string installation_id, std::string session_id, OsFacts os);

// The SDK's default resource with service.name and service.version set.
opentelemetry_faro::sdk::Resource app_resource(const opentelemetry_faro::sdk::EnvLookup& env);

struct PipelineConfig {
  // Makes each exporter's sender; init_telemetry gives collector clients for the built-in
  // address.
  std::function<std::shared_ptr<opentelemetry_faro::exporter::PayloadSender>()> make_sender;
  opentelemetry_faro::sdk::EnvLookup env = opentelemetry_faro::sdk::process_env();
  // Applied to the batch settings read from the environment (tests shorten the waits).
  std::function<void(opentelemetry_faro::sdk::BatchConfig&)> adjust_batches;
  const std::atomic<bool>* usage_data = &usage_data_enabled;
};

struct Pipeline {
  std::shared_ptr<opentelemetry_faro::exporter::MetaSlot> meta_slot;
  std::shared_ptr<const opentelemetry_faro::exporter::Meta> meta;
  TelemetryProviders providers;
  std::shared_ptr<TelemetryRouting> routing;
};

// Exporters, batch threads, providers, meta and routing; nothing is installed.
Pipeline build_pipeline(std::string installation_id, PipelineConfig config);

// Makes `routing` the process's destination of spans and events; false when one was
// installed before (the earlier one stays).
bool install_routing(std::shared_ptr<TelemetryRouting> routing);
// Fills the slot of telemetry_providers once; a later pair is let go.
void store_telemetry_providers(const TelemetryProviders& providers);

// The same for tests: installed while the handle lives.
[[nodiscard]] platform::log::SubscriberHandle install_routing_scoped(std::shared_ptr<TelemetryRouting> routing);

}  // namespace marrowby_vi_gui::telemetry
