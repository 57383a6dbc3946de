#include "marrowby_vi_gui/settings.hpp"

#include "platform/os/known_folders.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace marrowby_vi_gui {
namespace {

constexpr const char* kAppFolder = "Marrowby Vehicle Interface";
constexpr const char* kFileName = "settings.json";

std::string errno_text(int err) { return std::generic_category().message(err); }

SaveSettingsError write_error(int err) { return {SaveSettingsError::Kind::Write, errno_text(err)}; }

// Writes all bytes, retrying interrupted and partial writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string_view channel_file_text(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::Stable:
      return "stable";
    case UpdateChannel::Beta:
      return "beta";
    case UpdateChannel::Nightly:
      return "nightly";
  }
  return "stable";
}

std::string_view channel_label(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::Stable:
      return "Stable";
    case UpdateChannel::Beta:
      return "Beta";
    case UpdateChannel::Nightly:
      return "Nightly";
  }
  return "Stable";
}

std::optional<UpdateChannel> channel_from_index(int index) {
  if (index < 0 || index > 2) return std::nullopt;
  return static_cast<UpdateChannel>(index);
}

std::string SaveSettingsError::message() const {
  if (kind == Kind::NoConfigDirectory) return "There is no config directory";
  return os_text;
}

std::string SaveSettingsError::log_form() const {
  switch (kind) {
    case Kind::NoConfigDirectory:
      return "NoConfigDirectory";
    case Kind::CreateFolder:
      return fmt::format("CreateFolder({:?})", os_text);
    case Kind::Write:
      break;
  }
  return fmt::format("Write({:?})", os_text);
}

std::optional<std::filesystem::path> settings_path() {
  auto roaming = platform::os::known_folder(platform::os::KnownFolder::RoamingAppData);
  if (!roaming) return std::nullopt;
  return *roaming / kAppFolder / kFileName;
}

Settings load_settings() {
  auto path = settings_path();
  if (!path) return {};
  return load_settings_from(*path);
}

Settings load_settings_from(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};  // a folder in the file's place reads as unreadable, not as a crash
  }
  if (in.bad()) return {};
  return parse_settings(bytes).value_or(Settings{});
}

std::string settings_file_text(const Settings& settings) {
  nlohmann::ordered_json doc;
  doc["channel"] = std::string(channel_file_text(settings.channel));
  doc["telemetry"] = settings.telemetry;
  if (settings.installation_id) {
    doc["installation_id"] = *settings.installation_id;
  } else {
    doc["installation_id"] = nullptr;
  }
  // An ID made in code could hold bytes that are not UTF-8; write them replaced, never throw.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

tl::expected<void, SaveSettingsError> save_settings(const Settings& settings) {
  auto path = settings_path();
  if (!path) return tl::unexpected(SaveSettingsError{SaveSettingsError::Kind::NoConfigDirectory, {}});
  return save_settings_to(*path, settings);
}

tl::expected<void, SaveSettingsError> save_settings_to(const std::filesystem::path& path,
                                                       const Settings& settings,
                                                       const SaveHooks& hooks) {
  const auto folder = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tl::unexpected(SaveSettingsError{SaveSettingsError::Kind::CreateFolder, ec.message()});

  const std::string text = settings_file_text(settings);

  // The new content goes to a temporary file beside the old one and is renamed over it, so the
  // file is at every moment either the old one whole or the new one whole.
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return tl::unexpected(write_error(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(write_error(err));
  };
  if (!write_all(fd, text)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(write_error(err));
  }
  if (hooks.before_rename) hooks.before_rename();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(write_error(err));
  }
  // Make the rename itself durable; a failure here leaves a correct file, so it is not reported.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace marrowby_vi_gui
