#pragma once
// The user's settings and the file that keeps them ("settings.json" in the app's folder under
// the roaming application-data folder).
#include "platform/json/reader.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_gui {

// The release track whose firmware the app offers. The value is the index of the option on the
// Settings page.
enum class UpdateChannel : std::uint8_t { Stable = 0, Beta = 1, Nightly = 2 };

// "stable", "beta", "nightly": the file's and the logs' text.
std::string_view channel_file_text(UpdateChannel channel);
// "Stable", "Beta", "Nightly": the views' text.
std::string_view channel_label(UpdateChannel channel);
// The channel of an option index (0 to 2), none for any other.
std::optional<UpdateChannel> channel_from_index(int index);

struct Settings {
  UpdateChannel channel = UpdateChannel::Stable;
  bool telemetry = true;                       // the user allows usage data
  std::optional<std::string> installation_id;  // used as stored, never checked

  bool operator==(const Settings&) const = default;
};

// The folder "Marrowby Vehicle Interface" under the roaming application-data folder, then
// "settings.json"; none when the system has no such folder. Creates nothing.
std::optional<std::filesystem::path> settings_path();

// The longest settings file read; the app writes about a hundred bytes.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 1024u * 1024u;
// Where a settings file that could not be read is kept: beside it, this appended to its name.
inline constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable";

// Reads the settings; never fails and never blocks. No config folder or no file: the defaults.
// A file that is there but unusable (not a regular file, longer than MAX_SETTINGS_FILE_BYTES,
// a read error, not valid settings) is kept beside it as "settings.json.unreadable" (replacing
// an older one), logged as a warning without its content, and the settings that replace it
// have usage data off: a damaged file never turns usage data on.
Settings load_settings();
Settings load_settings_from(const std::filesystem::path& path);
// The file's bytes as settings, or the reader's error.
tl::expected<Settings, platform::json::JsonError> read_settings(std::string_view bytes);
// read_settings without the error.
std::optional<Settings> parse_settings(std::string_view bytes);

struct SaveSettingsError {
  enum class Kind { NoConfigDirectory, CreateFolder, Write };
  Kind kind = Kind::Write;
  std::string os_text;  // the system's error text (empty for NoConfigDirectory)

  // "There is no config directory", or the system's error text.
  std::string message() const;
  std::string log_form() const;
};

// Writes the whole file. It is replaced atomically: a crash mid-write leaves the old file. The
// temporary files such a crash leaves (".settings.json." and six letters or digits) are
// removed by the next save once they are older than STALE_TEMPORARY_AGE.
tl::expected<void, SaveSettingsError> save_settings(const Settings& settings);

// Test seam of the replacement: runs after the new content is written and flushed to the
// temporary file and before it is renamed over the old one.
// A temporary file younger than this may be another running copy's save in progress.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{60};

struct SaveHooks {
  std::function<void()> before_rename;
};
tl::expected<void, SaveSettingsError> save_settings_to(const std::filesystem::path& path,
                                                       const Settings& settings,
                                                       const SaveHooks& hooks = {});

// The text the app writes: two-space indent, line feeds, keys in field order, no final line feed.
std::string settings_file_text(const Settings& settings);

// A new installation ID: 128 bits from the system's cryptographic random source, as 32
// lower-case hexadecimal digits.
std::string make_installation_id();
// The text of an ID from its two 64-bit draws (the first is the low half).
std::string format_installation_id(std::uint64_t low, std::uint64_t high);

}  // namespace marrowby_vi_gui
