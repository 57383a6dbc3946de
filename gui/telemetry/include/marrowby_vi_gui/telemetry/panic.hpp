#pragma once
// The panic report: a failure that stops a thread's work (an exception escaping a runtime task
// or a blocking job, an uncaught exception, std::terminate) is logged as an error and the
// telemetry queues are pushed out before the failure goes on its way.
#include "marrowby_vi_gui/telemetry/telemetry.hpp"

#include <platform/runtime/task.hpp>

namespace marrowby_vi_gui::telemetry {

// The place and the message; text() is "panicked at file:line:column:\n{message}".
using platform::runtime::PanicInfo;
using platform::runtime::PanicLocation;

// Logs "The app panicked" with the field `panic`, then flushes both providers (when
// init_telemetry has stored them), each flush waiting at most its processor's limit.
void report_panic(const PanicInfo& info);
// The same with the providers given.
void report_panic(const PanicInfo& info, const TelemetryProviders* providers);

// Installs the report on the runtime's panic hook (task panics and fatal stops) and on
// std::terminate, each keeping the hook it replaced to call after the report. A terminate has
// no place of its own: it is reported at the terminate handler.
void install_panic_report();

}  // namespace marrowby_vi_gui::telemetry
