#pragma once
// The J2534 driver's configuration file, "j2534.toml": what the app reads from it (the "log"
// table's "level") and the whole text it writes when debug logging is switched.
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace marrowby_vi_gui::driver_logging {

inline constexpr std::string_view APP_FOLDER_NAME = "Marrowby Vehicle Interface";
inline constexpr std::string_view CONFIG_FILE_NAME = "j2534.toml";
inline constexpr std::string_view LOGS_FOLDER_NAME = "J2534 logs";

enum class LogLevel { Off, Error, Warn, Info, Debug, Trace };
std::string_view log_level_text(LogLevel level);  // "off" ... "trace"

struct LogConfig {
  std::optional<LogLevel> level;
  bool operator==(const LogConfig&) const = default;
};

// Why the file gave no configuration.
struct ConfigReadError {
  enum class Kind { ReadFailed, Invalid };
  Kind kind = Kind::ReadFailed;
  std::filesystem::path path;
  std::error_code io;        // ReadFailed
  std::string toml_error;    // Invalid

  // "Couldn't read {path}: {io}" or "{path} isn't a valid config: {toml}".
  std::string message() const;
};

// Reads and checks the file. A missing file is an empty configuration; a file that is not
// UTF-8 is ReadFailed (InvalidData); TOML that breaks the file's rules is Invalid.
tl::expected<LogConfig, ConfigReadError> deserialize_log_config(const std::filesystem::path& path);

// The whole file as written: two comment lines, an empty line, "[log]", and with debug on
// `level = "debug"`; line feeds only.
std::string log_config_file_text(bool debug_on);

// The folder or the file could not be written.
struct ConfigWriteError {
  std::filesystem::path path;
  std::error_code io;
  // "Couldn't write {path}: {io}".
  std::string message() const;
};

// Creates the file's folders and replaces the file atomically with log_config_file_text(on).
tl::expected<void, ConfigWriteError> write_log_config(const std::filesystem::path& path, bool debug_on);

}  // namespace marrowby_vi_gui::driver_logging
