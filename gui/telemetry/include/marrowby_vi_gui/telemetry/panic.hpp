#pragma once
// The panic report: a failure that stops a thread's work (an exception escaping a runtime task
// or a blocking job, an uncaught exception, std::terminate) is logged as an error and the
// telemetry queues are pushed out before the failure goes on its way.
#include "marrowby_vi_gui/telemetry/telemetry.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace marrowby_vi_gui::telemetry {

struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct PanicInfo {
  std::optional<PanicLocation> location;
  std::string message;

  // "panicked at file:line:column:\n{message}"; without a location "panicked:\n{message}".
  std::string text() const;
};

// Logs "The app panicked" with the field `panic`, then flushes both providers (when
// init_telemetry has stored them), each flush waiting at most its processor's limit.
void report_panic(const PanicInfo& info);
// The same with the providers given.
void report_panic(const PanicInfo& info, const TelemetryProviders* providers);

// Installs the report on the runtime's panic hook and on std::terminate, each keeping the
// hook it replaced to call after the report.
void install_panic_report();

}  // namespace marrowby_vi_gui::telemetry
