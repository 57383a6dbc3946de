#pragma once
// The user's settings and the file that keeps them ("settings.json" in the app's folder under
// the roaming application-data folder).
#include <tl/expected.hpp>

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

// Reads the settings; anything missing, unreadable or malformed gives the defaults.
Settings load_settings();
Settings load_settings_from(const std::filesystem::path& path);
// The file's bytes as settings, or none when they are not a valid settings document.
std::optional<Settings> parse_settings(std::string_view bytes);

struct SaveSettingsError {
  enum class Kind { NoConfigDirectory, CreateFolder, Write };
  Kind kind = Kind::Write;
  std::string os_text;  // the system's error text (empty for NoConfigDirectory)

  // "There is no config directory", or the system's error text.
  std::string message() const;
  std::string log_form() const;
};

// Writes the whole file. It is replaced atomically: a crash mid-write leaves the old file.
tl::expected<void, SaveSettingsError> save_settings(const Settings& settings);

// Test seam of the replacement: runs after the new content is written and flushed to the
// temporary file and before it is renamed over the old one.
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
