/*
 * Shows and changes the log level in the J2534 driver's config file, and opens its logs folder.
 * The file is read once, when the entity is made; after that the state follows what
 * set_debug_logging has written. Rendering works from that state alone and turns a missing folder
 * into a disabled control and an unreadable file into an error text.
 */
#include "marrowby_vi_gui/driver/driver_logging.hpp"

#include <platform/log/log.hpp>
#include <platform/os/io_error_kind.hpp>
#include <platform/os/known_folders.hpp>
#include <platform/os/shell.hpp>

namespace marrowby_vi_gui::driver_logging {
namespace {

using namespace marrowby_vi_gui::ui;

// Turns each result of reading the file into a state the page can draw. A file that could not be
// read and one that could not be parsed stay apart, because they carry different error details.
DriverConfigState read_state(const std::filesystem::path& path) {
  auto config = deserialize_log_config(path);
  if (config) return Loaded{config->level};
  auto& e = config.error();
  if (e.kind == ConfigReadError::Kind::ReadFailed) {
    MVI_WARN(LOG_TARGET, "Could not read the J2534 driver's config",
             {"kind", std::string(platform::os::io_error_kind_name(e.io))});
    return ReadFailed{e.path, e.io};
  }
  MVI_WARN(LOG_TARGET, "The J2534 driver's config is invalid");
  return Invalid{e.path, e.toml_error};
}

}  // namespace

// Rebuilds the ConfigReadError from the stored parts, so the page uses the same wording as the
// reader. Nothing is returned for Loaded, which is how render knows that there is no error to
// show.
std::optional<std::string> failure_text(const DriverConfigState& state) {
  if (const auto* r = std::get_if<ReadFailed>(&state)) {
    return ConfigReadError{ConfigReadError::Kind::ReadFailed, r->path, r->error, {}}.message();
  }
  if (const auto* i = std::get_if<Invalid>(&state)) {
    return ConfigReadError{ConfigReadError::Kind::Invalid, i->path, {}, i->error}.message();
  }
  return std::nullopt;
}

// Trace counts as on too, as it logs even more than Debug. A file without a level, or one that
// failed to load, counts as off.
bool debug_logging_on(const DriverLogging& logging) {
  const auto* loaded = std::get_if<Loaded>(&logging.config);
  return loaded && loaded->level && (*loaded->level == LogLevel::Debug || *loaded->level == LogLevel::Trace);
}

ui::Entity<DriverLogging> make_driver_logging(ui::App& app, std::function<void(const std::filesystem::path&)> open_folder) {
  return app.new_entity<DriverLogging>([&](Context<DriverLogging>&) {
    DriverLogging logging;
    // This stays in place if the roaming folder is unknown: the switch is then drawn off and
    // disabled, with no error text.
    logging.config = Loaded{};
    if (auto roaming = platform::os::known_folder(platform::os::KnownFolder::RoamingAppData)) {
      logging.config_path = *roaming / APP_FOLDER_NAME / CONFIG_FILE_NAME;
      logging.config = read_state(*logging.config_path);
    }
    if (auto local = platform::os::known_folder(platform::os::KnownFolder::LocalAppData)) {
      logging.logs_folder = *local / APP_FOLDER_NAME / LOGS_FOLDER_NAME;
    }
    // A caller can pass its own function, for instance to observe the call without opening a
    // window; an empty one selects the system's folder opener.
    logging.open_folder = open_folder ? std::move(open_folder)
                                      : [](const std::filesystem::path& p) { platform::os::open_folder_in_background(p); };
    return logging;
  });
}

// The state changes only after the file has been written, so a failed write leaves the old setting
// on the page next to the notification.
void set_debug_logging(DriverLogging& logging, Context<DriverLogging>& cx, bool on) {
  if (!logging.config_path) return;
  auto written = write_log_config(*logging.config_path, on);
  if (written) {
    MVI_INFO(LOG_TARGET, "J2534 driver debug logging changed", {"on", on});
    // Mirrors what was written without reading the file again: Debug for on, no level for off. It
    // also replaces a ReadFailed or Invalid state, which takes the error text off the page.
    logging.config = Loaded{on ? std::optional<LogLevel>(LogLevel::Debug) : std::nullopt};
  } else {
    cx.push_notification(NotificationLevel::Error, "Could not save the setting: " + written.error().message());
  }
  // Needed after a failure as well, so that the switch is drawn again from the unchanged state.
  cx.notify();
}

void open_logs_folder(DriverLogging& logging, Context<DriverLogging>& cx) {
  if (!logging.logs_folder) return;
  std::error_code ec;
  // The folder may not exist before the driver has logged anything. An existing folder is no error
  // for this call, so ec reports real failures only.
  std::filesystem::create_directories(*logging.logs_folder, ec);
  if (ec) {
    cx.push_notification(NotificationLevel::Error, "Could not open the logs folder: " + ec.message());
    return;
  }
  logging.open_folder(*logging.logs_folder);
}

// The controls stay usable after a failed read, because switching the setting writes the file anew
// and so clears the error.
Element DriverLogging::render(const ViewContext<DriverLogging>& cx) const {
  const bool on = debug_logging_on(*this);
  Element out = column({
      row({switch_toggle("driver-debug-logging", "Debug logging", on,
                         cx.listener<bool>([](DriverLogging& l, Context<DriverLogging>& c, bool to) {
                           set_debug_logging(l, c, to);
                         }))
               .with_enabled(config_path.has_value()),
           stretch(),
           button("open-driver-logs", "Open Logs Folder",
                  cx.listener([](DriverLogging& l, Context<DriverLogging>& c) { open_logs_folder(l, c); }))
               .with_enabled(logs_folder.has_value())}),
      text("Logs everything the driver does, to help fix problems with J2534 apps. Restart the J2534 app for a change "
           "to take effect, and turn it off once the problem is logged: it writes a lot, which may slow the driver.")
          .with_id("driver-logging-description")
          .with_color(ColorRole::Muted)
          .with_wrap(),
  });
  out.spacing = 8;
  // Checked on every render, so the error block goes away as soon as the state is Loaded again.
  if (auto failure = failure_text(config)) {
    out.children.push_back(column({text("\u2717 " + *failure).with_id("driver-config-error").with_color(ColorRole::Danger).with_wrap(),
                                   text("Turning debug logging on or off replaces the file.")
                                       .with_id("driver-config-note")
                                       .with_color(ColorRole::Muted)})
                               .with_spacing(4));
  }
  return out;
}

}  // namespace marrowby_vi_gui::driver_logging
