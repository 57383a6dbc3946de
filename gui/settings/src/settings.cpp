#include "marrowby_vi_gui/settings.hpp"

#include "platform/log/log.hpp"
#include "platform/os/known_folders.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <random>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace marrowby_vi_gui {
namespace {

constexpr const char* kAppFolder = "Marrowby Vehicle Interface";
constexpr const char* kFileName = "settings.json";

std::string errno_text(int err) { return std::generic_category().message(err); }

// The few file calls that differ by system. Windows: the C runtime's wide-path forms, binary
// mode, and MoveFileExW, since its rename does not replace an existing file.
#ifdef _WIN32
int open_for_read(const std::filesystem::path& p) { return ::_wopen(p.c_str(), _O_RDONLY | _O_BINARY); }
int make_temporary(std::filesystem::path& p, const std::filesystem::path& folder, const std::string& stem) {
  std::random_device random;
  for (int tries = 0; tries < 100; ++tries) {
    p = folder / fmt::format("{}{:06x}", stem, random() & 0xFFFFFF);
    int fd = ::_wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
int sync_file(int fd) { return ::_commit(fd); }
int remove_file(const std::filesystem::path& p) { return ::_wunlink(p.c_str()); }
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}
void sync_folder(const std::filesystem::path&) {}  // MOVEFILE_WRITE_THROUGH made it durable
#else
int open_for_read(const std::filesystem::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }
int make_temporary(std::filesystem::path& p, const std::filesystem::path& folder, const std::string& stem) {
  std::string temp = (folder / (stem + "XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  p = temp;
  return fd;
}
int sync_file(int fd) { return ::fsync(fd); }
int remove_file(const std::filesystem::path& p) { return ::unlink(p.c_str()); }
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str());
}
void sync_folder(const std::filesystem::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}
#endif

SaveSettingsError write_error(int err) { return {SaveSettingsError::Kind::Write, errno_text(err)}; }

// Writes all bytes, retrying interrupted and partial writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What reading the file gave: its bytes, nothing there, or why it can't be used.
struct FileRead {
  enum class Kind { Bytes, Missing, Unreadable };
  Kind kind = Kind::Missing;
  std::string bytes;
  std::string reason;  // Unreadable: says why, never what the file holds
};

FileRead unreadable(std::string reason) { return {FileRead::Kind::Unreadable, {}, std::move(reason)}; }

// Opens only a regular file and reads at most MAX_SETTINGS_FILE_BYTES of it. Opening does not
// wait for a writer (a FIFO), and nothing here throws.
FileRead read_settings_file(const std::filesystem::path& path) {
  int fd = open_for_read(path);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return {};
    return unreadable(errno_text(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return unreadable(S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
  const std::string too_long = fmt::format("longer than {} bytes", MAX_SETTINGS_FILE_BYTES);
  if (st.st_size > static_cast<off_t>(MAX_SETTINGS_FILE_BYTES)) return unreadable(too_long);
  FileRead out{FileRead::Kind::Bytes, {}, {}};
  // One byte more than the cap tells a file that grew while it was read. The buffer starts at
  // the file's size and one (not at the cap: clearing a megabyte costs a start-up a millisecond)
  // and grows up to the cap's byte while there is more.
  const std::size_t limit = MAX_SETTINGS_FILE_BYTES + 1;
  out.bytes.resize(std::min(static_cast<std::size_t>(st.st_size) + 1, limit));
  std::size_t got = 0;
  for (;;) {
    if (got == out.bytes.size()) {
      if (out.bytes.size() == limit) break;
      out.bytes.resize(std::min(out.bytes.size() * 2, limit));
    }
    auto n = ::read(fd, out.bytes.data() + got, static_cast<unsigned>(out.bytes.size() - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > MAX_SETTINGS_FILE_BYTES) return unreadable(too_long);
  out.bytes.resize(got);
  return out;
}

// Keeps an unusable file as "<name>.unreadable", replacing an older one. A second name (a hard
// link) leaves the file in place as well, so when the save that replaces it fails, the next
// start finds it again; where links are not possible (a folder) it is renamed.
bool keep_unreadable(const std::filesystem::path& path) {
  auto aside = path;
  aside += std::string(UNREADABLE_SUFFIX);
  std::error_code ec;
  std::filesystem::remove_all(aside, ec);
  std::filesystem::create_hard_link(path, aside, ec);
  if (!ec) return true;
  std::filesystem::rename(path, aside, ec);
  return !ec;
}

Settings replace_unreadable(const std::filesystem::path& path, const std::string& reason) {
  bool kept = keep_unreadable(path);
  MVI_WARN("marrowby_vi_gui", "The settings file could not be read and is replaced, with usage data off",
           {"reason", reason}, {"kept_as", kept ? path.filename().string() + std::string(UNREADABLE_SUFFIX) : std::string()});
  Settings s;
  s.telemetry = false;
  return s;
}

// ".settings.json." and the six letters or digits mkostemp puts in place of "XXXXXX".
bool is_own_temporary(const std::string& name, const std::string& file_name) {
  const std::string prefix = "." + file_name + ".";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    char c = name[i];
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Removes what earlier saves left when they died before their rename.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::string& file_name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    if (!is_own_temporary(entry.path().filename().string(), file_name)) continue;
    std::error_code e;
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
    auto written = entry.last_write_time(e);
    if (e || now - written < STALE_TEMPORARY_AGE) continue;
    fs::remove(entry.path(), e);
  }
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
  auto file = read_settings_file(path);
  if (file.kind == FileRead::Kind::Missing) return {};
  if (file.kind == FileRead::Kind::Unreadable) return replace_unreadable(path, file.reason);
  auto settings = read_settings(file.bytes);
  if (!settings) {
    // The position only: the reader's text can quote the file (an installation ID).
    const auto& at = settings.error().position;
    return replace_unreadable(path, at ? fmt::format("not valid settings at line {} column {}", at->line, at->column)
                                       : std::string("not valid settings"));
  }
  return *settings;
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

  remove_stale_temporaries(folder, path.filename().string());

  const std::string text = settings_file_text(settings);

  // The new content goes to a temporary file beside the old one and is renamed over it, so the
  // file is at every moment either the old one whole or the new one whole.
  std::filesystem::path temp;
  int fd = make_temporary(temp, folder, "." + path.filename().string() + ".");
  if (fd < 0) return tl::unexpected(write_error(errno));
  auto fail = [&](int err) {
    ::close(fd);
    remove_file(temp);
    return tl::unexpected(write_error(err));
  };
  if (!write_all(fd, text)) return fail(errno);
  if (sync_file(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    remove_file(temp);
    return tl::unexpected(write_error(err));
  }
  if (hooks.before_rename) hooks.before_rename();
  if (replace_file(temp, path) != 0) {
    int err = errno;
    remove_file(temp);
    return tl::unexpected(write_error(err));
  }
  // Make the rename itself durable; a failure here leaves a correct file, so it is not reported.
  sync_folder(folder);
  return {};
}

}  // namespace marrowby_vi_gui
