#pragma once
// Program start-up: settings and the installation ID, telemetry, "App started", the async
// runtime, the Qt application, the event loop, and the orderly end.
#include "marrowby_vi_gui/app_model_options.hpp"
#include "marrowby_vi_gui/qt/appearance.hpp"

#include <platform/runtime/runtime.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marrowby_vi_gui {

struct AppShell;

// How start-up reaches telemetry; the app links the real set-up when it is built.
struct TelemetryHooks {
  std::function<void(std::string installation_id, bool usage_data_allowed)> init;
  std::function<void()> shutdown;
};
TelemetryHooks default_telemetry_hooks();

struct StartupOptions {
  TelemetryHooks telemetry = default_telemetry_hooks();
  // The system appearance; the desktop portal unless a test gives its own.
  std::function<std::unique_ptr<qt::SystemAppearance>()> make_appearance;
  platform::runtime::RuntimeConfig runtime;
  // The release bucket and the HTTP client the application model uses.
  AppModelOptions model;
  // Starts the runtime; Runtime::start unless a test gives its own.
  std::function<tl::expected<std::unique_ptr<platform::runtime::Runtime>, std::string>(platform::runtime::RuntimeConfig)>
      start_runtime;
  // Test seams: runs on the UI thread once the launch routine has run; and around the steps
  // that have no other trace.
  std::function<void(AppShell&)> after_launch;
  std::function<void(const char* step)> on_step;
  const char* program_name = "marrowby-vi";
  // How long the UI tasks get to end once the event loop has ended.
  std::chrono::milliseconds ui_tasks_end_limit{2000};
};

// The operating system and processor family of this build, as "App started" logs them.
const char* build_os();
const char* build_arch();

// Runs the app until it quits; the process's exit status.
int run_app(StartupOptions options = {});

}  // namespace marrowby_vi_gui
