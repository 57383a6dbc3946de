#include "marrowby_vi_gui/telemetry/panic.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace marrowby_vi_gui::telemetry {

namespace {

constexpr const char* kTarget = "marrowby_vi_gui::telemetry";

// A report that fails itself goes straight on to the previous hook.
thread_local bool t_reporting = false;

std::terminate_handler g_previous_terminate = nullptr;

PanicInfo info_from_current_exception(std::source_location where) {
  auto e = std::current_exception();
  const auto location = PanicLocation::of(where);
  if (!e) return {location, "std::terminate was called"};
  return {location, platform::runtime::describe_exception(e)};
}

[[noreturn]] void on_terminate() {
  if (!t_reporting) report_panic(info_from_current_exception(std::source_location::current()));
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void report_panic(const PanicInfo& info) { report_panic(info, telemetry_providers()); }

void report_panic(const PanicInfo& info, const TelemetryProviders* providers) {
  if (t_reporting) return;
  t_reporting = true;
  try {
    MVI_ERROR(kTarget, "The app panicked", {"panic", info.text()});
    if (providers) {
      (void)providers->tracer_provider->force_flush();
      (void)providers->logger_provider->force_flush();
    }
  } catch (...) {
    // The report must never add a failure of its own to the one it reports.
  }
  t_reporting = false;
}

void install_panic_report() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::runtime::PanicHook previous = platform::runtime::panic_hook();
    platform::runtime::set_panic_hook([previous = std::move(previous)](const PanicInfo& info) {
      report_panic(info);
      if (previous) {
        previous(info);
      } else {
        // What the platform does when nobody hooks in.
        platform::runtime::print_panic(info);
      }
    });
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

}  // namespace marrowby_vi_gui::telemetry
