/*
 * Builds the export pipeline and connects it to the platform log. build_pipeline creates one meta
 * slot, gives the span exporter and the log exporter a sender and a batch processor each, and puts
 * the routing in front of the two resulting providers. The other helpers supply its ingredients:
 * OS facts, a session id, the meta and the resource. A finished routing is then registered either
 * for the rest of the process or for as long as the caller decides.
 */
#include "marrowby_vi_gui/telemetry/pipeline.hpp"

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

#include <mutex>
#include <random>

#ifndef MVI_APP_VERSION
#define MVI_APP_VERSION "0.0.0"
#endif

namespace marrowby_vi_gui::telemetry {

namespace sdk = opentelemetry_faro::sdk;
namespace exporter = opentelemetry_faro::exporter;

std::string app_version() { return MVI_APP_VERSION; }

#ifdef _WIN32
OsFacts read_os_facts() {
  // RtlGetVersion reports the true version; GetVersionEx is subject to manifest shims.
  OsFacts facts{"Windows", "Unknown"};
  using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
  // GetModuleHandleW adds no reference to the module, so nothing has to be released. If a lookup
  // or the call fails, the version stays "Unknown".
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto get_version = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    RTL_OSVERSIONINFOW info{};
    // The call reads this size to learn which structure it was given, so it must be set first.
    info.dwOSVersionInfoSize = sizeof info;
    if (get_version && get_version(&info) == 0) {
      facts.version = fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    }
  }
  return facts;
}
#else
OsFacts read_os_facts() {
  OsFacts facts{"Linux", "Unknown"};
  struct utsname u {};
  if (uname(&u) != 0) return facts;
  facts.name = u.sysname;
  // The leading dotted numbers of the kernel release ("6.1.0" of "6.1.0-18-amd64").
  std::string_view release(u.release);
  // "5.10.y" stops at index 5 and leaves "5.10.", whose last dot is removed below. Without a
  // foreign character end is npos and the whole release is kept.
  auto end = release.find_first_not_of("0123456789.");
  auto version = release.substr(0, end);
  while (!version.empty() && version.back() == '.') version.remove_suffix(1);
  if (!version.empty()) facts.version = std::string(version);
  return facts;
}
#endif

std::string make_session_id() {
  std::random_device rd;
  // Each rd() yields 32 bits; the first is widened before the shift, because shifting a 32-bit
  // value by 32 is undefined.
  const std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) | rd();
  // Zero padding keeps the width at 16 digits: 0x2a becomes "000000000000002a".
  return fmt::format("{:016x}", v);
}

exporter::Meta make_meta(std::string installation_id, std::string session_id, OsFacts os) {
  exporter::Meta m;
  m.sdk.name = kServiceName;
  m.sdk.version = app_version();
  m.app.name = kAppName;
  m.app.version = app_version();
  m.app.environment = kEnvironment;
  m.app.installation_id = std::move(installation_id);
  m.session.id = std::move(session_id);
  m.os = exporter::OsMeta{std::move(os.name), std::move(os.version), std::nullopt, std::nullopt};
  return m;
}

sdk::Resource app_resource(const sdk::EnvLookup& env) {
  auto r = sdk::default_resource(env);
  r.set("service.name", kServiceName);
  r.set("service.version", app_version());
  return r;
}

Pipeline build_pipeline(std::string installation_id, PipelineConfig config) {
  Pipeline p;
  p.meta_slot = std::make_shared<exporter::MetaSlot>();
  const auto resource = app_resource(config.env);

  auto span_batches = sdk::span_batch_config(config.env);
  auto log_batches = sdk::log_batch_config(config.env);
  // Runs after the environment was read, so the caller's changes have the last word.
  if (config.adjust_batches) {
    config.adjust_batches(span_batches);
    config.adjust_batches(log_batches);
  }

  // make_sender is called here for the spans and a second time below for the logs. The tests tell
  // their two senders apart by this order.
  auto span_exporter = std::make_shared<exporter::FaroSpanExporter>(config.make_sender(), p.meta_slot);
  std::vector<std::unique_ptr<sdk::SpanProcessor>> span_processors;
  span_processors.push_back(std::make_unique<sdk::BatchSpanProcessor>(span_exporter, span_batches));
  p.providers.tracer_provider = sdk::TracerProvider::make(std::move(span_processors), resource,
                                                          sdk::tracer_provider_config_from_env(config.env));

  auto log_exporter = std::make_shared<exporter::FaroLogExporter>(config.make_sender(), p.meta_slot);
  std::vector<std::unique_ptr<sdk::LogProcessor>> log_processors;
  log_processors.push_back(std::make_unique<sdk::BatchLogProcessor>(log_exporter, log_batches));
  p.providers.logger_provider = sdk::LoggerProvider::make(std::move(log_processors), resource);

  auto meta = std::make_shared<const exporter::Meta>(make_meta(std::move(installation_id), make_session_id(), read_os_facts()));
  p.meta = meta;
  // The slot is filled before the routing exists, so no event can come through it to an exporter
  // that still lacks the meta.
  p.meta_slot->fill(meta);

  // The routing keeps the address of the usage switch, which therefore has to outlive it.
  p.routing = std::make_shared<TelemetryRouting>(*config.usage_data, p.providers.tracer_provider->tracer(kServiceName),
                                                 p.providers.logger_provider->logger(""));
  return p;
}

bool install_routing(std::shared_ptr<TelemetryRouting> routing) {
  static std::mutex mutex;
  static platform::log::SubscriberHandle* installed = nullptr;
  std::lock_guard lock(mutex);
  // The first routing stays: a second call drops its argument and returns false. Check and
  // assignment share one lock, so two threads cannot both install.
  if (installed) return false;
  // Kept for the life of the process, also through static destruction at exit.
  installed = new platform::log::SubscriberHandle(platform::log::add_subscriber(std::move(routing)));
  return true;
}

platform::log::SubscriberHandle install_routing_scoped(std::shared_ptr<TelemetryRouting> routing) {
  return platform::log::add_subscriber(std::move(routing));
}

}  // namespace marrowby_vi_gui::telemetry
