#pragma once
// The app's telemetry: set up once at start, shut down at exit. While usage data is on, the
// app's own spans and events (info and up from marrowby_vi_gui, warnings and errors from
// marrowby_vi_client) go to the Faro collector; otherwise nothing is sent at all.
#include "opentelemetry_faro/sdk/logs.hpp"
#include "opentelemetry_faro/sdk/trace.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_gui {
struct Settings;
}

namespace marrowby_vi_gui::telemetry {

// The live "Send usage data" switch; the settings page writes it, the routing reads it for
// every span and event.
extern std::atomic<bool> usage_data_enabled;

// Builds the whole pipeline (batch threads, exporters, routing, panic report). Call once,
// on the main thread, before the async runtime starts.
void init_telemetry(std::string installation_id, bool usage_data_allowed);

// Shuts down the tracer provider, then the logger provider, each exporting what it still
// holds within 5 s. Results are ignored. Does nothing before init_telemetry.
void shutdown_telemetry();

struct TelemetryProviders {
  std::shared_ptr<opentelemetry_faro::sdk::TracerProvider> tracer_provider;
  std::shared_ptr<opentelemetry_faro::sdk::LoggerProvider> logger_provider;
};

// The pair init_telemetry stored, or null before it ran. Filled once, never emptied.
const TelemetryProviders* telemetry_providers();

// The installation ID as a hyphenated lower-case UUID, or "unknown" when there is none or
// it is no UUID.
std::string installation_id_text(const Settings& settings);
std::string installation_id_text(const std::optional<std::string>& installation_id);

// A device's UUID text (its USB serial number) hyphenated and lower-case, or "unknown".
std::string device_uuid_text(std::string_view uuid_text);

}  // namespace marrowby_vi_gui::telemetry
