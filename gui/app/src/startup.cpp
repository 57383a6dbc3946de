#include "marrowby_vi_gui/startup.hpp"

#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/app_version.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"
#include "marrowby_vi_gui/settings.hpp"
#include "marrowby_vi_gui/system_quit.hpp"

#include <platform/log/log.hpp>

#include <QApplication>


#if defined(MVI_HAVE_TELEMETRY)
#include MVI_TELEMETRY_HEADER
#endif

namespace marrowby_vi_gui {

TelemetryHooks default_telemetry_hooks() {
#if defined(MVI_HAVE_TELEMETRY)
  return {[](std::string id, bool allowed) { telemetry::init_telemetry(std::move(id), allowed); },
          [] { telemetry::shutdown_telemetry(); }};
#else
  return {[](std::string, bool) {}, [] {}};
#endif
}

const char* build_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

int run_app(StartupOptions options) {
  auto step = [&](const char* name) {
    if (options.on_step) options.on_step(name);
  };

  // The system's font configuration loads beside everything up to the first text measured.
  auto font_config = qt::load_font_config_ahead();
  // 1. The settings (never fails).
  Settings settings = load_settings();
  // 2. An installation ID, made and saved at once when there is none; a failed save is ignored.
  if (!settings.installation_id) {
    settings.installation_id = make_installation_id();
    (void)save_settings(settings);
  }
  // 3. Telemetry, with the ID and the usage-data switch.
  options.telemetry.init(*settings.installation_id, settings.telemetry);
  // 4. The start, with what this build runs on.
  MVI_INFO("marrowby_vi_gui", "App started", {"os", build_os()}, {"arch", build_arch()});
  // The USB backend gets ready beside the runtime's and Qt's start.
  if (!options.model.usb_backend) options.model.usb_backend = usb_backend_made_ahead();
  // 5. The async runtime.
  auto started = options.start_runtime ? options.start_runtime(options.runtime)
                                        : platform::runtime::Runtime::start(options.runtime);
  if (!started) platform::runtime::fatal_stop("the async runtime failed to start: " + started.error());
  std::unique_ptr<platform::runtime::Runtime> runtime = std::move(*started);
  step("runtime started");
  // 6. The handle the GUI gets.
  RuntimeHandle handle(*runtime);
  int status = 0;
  {
    // 7.-8. The Qt platform and application (Qt stops the program itself when it cannot start).
    // The command line is not the app's: Qt sees only the program name.
    int argc = 1;
    char* argv[] = {const_cast<char*>(options.program_name), nullptr};
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("marrowby-vi");
    QApplication::setApplicationDisplayName("Marrowby Vehicle Interface");
    QApplication::setApplicationVersion(QString::fromUtf8(APP_VERSION.data(), static_cast<int>(APP_VERSION.size())));
    step("application created");
    // The font database fills beside the launch; the first text the window measures waits for it.
    auto fonts = qt::fill_font_database_ahead(font_config);
    auto appearance = options.make_appearance ? options.make_appearance() : qt::system_appearance();
    {
      AppShell shell(qapp, std::move(appearance));
      shell.model_options = options.model;
      // 9. The event loop, with the launch routine as its first job.
      QMetaObject::invokeMethod(
          &qapp,
          [&] {
            initialise_app(handle, shell);
            if (options.after_launch) options.after_launch(shell);
          },
          Qt::QueuedConnection);
      {
        // SIGTERM and SIGINT (the session's end on Windows) quit as the Quit action does while
        // the loop runs.
        auto quit_requests = watch_system_quit_requests(shell);
        status = qapp.exec();
      }
      step("event loop ended");
      // The UI tasks (the hotplug listener among them) end while the runtime and the USB
      // context they wait on are still there; none is left parked for a later run to find.
      ui::end_ui_tasks(shell.loop, options.ui_tasks_end_limit);
      step("ui tasks ended");
      // 10. The runtime goes while the application and the entities still exist: pending tasks
      // are cancelled, running blocking jobs are waited for.
      runtime.reset();
      step("runtime stopped");
      // 11. Telemetry exports what it still holds.
      options.telemetry.shutdown();
      step("telemetry shut down");
    }
  }
  // 12. The start-up copy of the settings goes with this frame.
  return status;
}

}  // namespace marrowby_vi_gui
