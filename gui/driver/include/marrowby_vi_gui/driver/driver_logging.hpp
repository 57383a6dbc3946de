#pragma once
// The J2534 driver's debug logging: what the app knows of "j2534.toml", where it and the
// driver's logs folder are, and the logging section that switches it and opens the folder.
//
//   auto logging = make_driver_logging(app);   // reads the file once, on the UI thread
//   logging.update([](DriverLogging& l, auto& cx) { set_debug_logging(l, cx, true); });
#include "marrowby_vi_gui/driver/driver_config.hpp"

#include <marrowby_vi_gui/ui/element.hpp>
#include <marrowby_vi_gui/ui/window.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace marrowby_vi_gui::driver_logging {

inline constexpr std::string_view LOG_TARGET = "marrowby_vi_gui::driver_logging";

struct Loaded {
  std::optional<LogLevel> level;
};
struct ReadFailed {
  std::filesystem::path path;
  std::error_code error;
};
struct Invalid {
  std::filesystem::path path;
  std::string error;
};
using DriverConfigState = std::variant<Loaded, ReadFailed, Invalid>;

// "Couldn't read {}: {}" or "{} isn't a valid config: {}"; none for Loaded.
std::optional<std::string> failure_text(const DriverConfigState& state);

struct DriverLogging {
  DriverConfigState config;
  std::optional<std::filesystem::path> config_path;
  std::optional<std::filesystem::path> logs_folder;
  // Asks the shell to open a folder, in the background (tests record the calls).
  std::function<void(const std::filesystem::path&)> open_folder;

  ui::Element render(const ui::ViewContext<DriverLogging>& cx) const;
};

// Debug logging counts as on exactly when the file set debug or trace.
bool debug_logging_on(const DriverLogging& logging);

// Finds both paths from the known folders, reads the file and logs a failure to read it.
// Nothing is created on disk.
ui::Entity<DriverLogging> make_driver_logging(
    ui::App& app, std::function<void(const std::filesystem::path&)> open_folder = {});

// Writes the whole file for the new position; a failure leaves the entity as it was and shows
// "Could not save the setting: {}". Without a file path it does nothing.
void set_debug_logging(DriverLogging& logging, ui::Context<DriverLogging>& cx, bool on);
// Creates the logs folder when missing and asks the shell to open it.
void open_logs_folder(DriverLogging& logging, ui::Context<DriverLogging>& cx);

}  // namespace marrowby_vi_gui::driver_logging
