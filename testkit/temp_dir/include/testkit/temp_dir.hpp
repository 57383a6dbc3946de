#pragma once
// A folder of one test's own under the system temporary folder, removed with everything in it
// when the object goes, a failed assertion or an exception included.
//
//   testkit::TempDir dir("settings");            // $TMPDIR/mvi-settings-<unique>
//   write_whole_file(dir / "settings.json", bytes);
//   ...                                           // gone at the end of the scope
//
// ChildTempDir does the same for child processes: while it lives TMPDIR names a fresh folder,
// so whatever a death test's re-run, a script or the app under test makes in the temporary
// folder is made inside it and removed with it, even when the child dies without cleaning up.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace testkit {

class TempDir {
 public:
  // Makes "mvi-{purpose}-{unique}" under std::filesystem::temp_directory_path() (TMPDIR on
  // Linux); throws std::filesystem::filesystem_error when it cannot.
  explicit TempDir(std::string_view purpose = "test") {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 gen((std::uint64_t{seed()} << 32) ^ seed());
    for (int attempt = 0;; ++attempt) {
      auto candidate = base / ("mvi-" + std::string(purpose) + "-" + hex(gen()));
      std::error_code ec;
      // False when the name is taken: another one is drawn; never a folder someone else made.
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = std::move(candidate);
        return;
      }
      if (ec || attempt == 100) {
        throw std::filesystem::filesystem_error("cannot make a temporary folder", candidate,
                                                ec ? ec : std::make_error_code(std::errc::file_exists));
      }
    }
  }
  ~TempDir() { remove(); }

  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty once moved from.
  const std::filesystem::path& path() const { return path_; }
  // Stands where a path is asked for.
  operator const std::filesystem::path&() const { return path_; }  // NOLINT(google-explicit-constructor)
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  static std::string hex(std::uint64_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 0xf];
    return out;
  }
  // A test that took a folder's write permission away and stopped before giving it back
  // leaves contents remove_all cannot delete: they get their owner's permissions back first.
  static void allow_removal(const std::filesystem::path& dir) noexcept {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) allow_removal(it->path());
    }
  }
  void remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    if (std::filesystem::remove_all(path_, ec) == static_cast<std::uintmax_t>(-1) || std::filesystem::exists(path_, ec)) {
      allow_removal(path_);
      std::filesystem::remove_all(path_, ec);
    }
    path_.clear();
  }

  std::filesystem::path path_;
};

// The variable that names the temporary folder: TMPDIR on POSIX systems, TMP on Windows (the
// first that GetTempPath reads).
#ifdef _WIN32
inline constexpr const char* kTempFolderVariable = "TMP";
inline void set_environment(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
inline void unset_environment(const char* name) { ::_putenv_s(name, ""); }
#else
inline constexpr const char* kTempFolderVariable = "TMPDIR";
inline void set_environment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
inline void unset_environment(const char* name) { ::unsetenv(name); }
#endif

// Points the temporary folder's variable at a TempDir of its own while it lives and puts the
// earlier value back after. Child processes started meanwhile inherit it. Made and dropped while
// no other thread reads the environment (a test's body before it starts any).
class ChildTempDir {
 public:
  explicit ChildTempDir(std::string_view purpose = "children") : dir_(purpose) {
    if (const char* old = std::getenv(kTempFolderVariable)) previous_ = old;
    set_environment(kTempFolderVariable, dir_.path().string());
  }
  ~ChildTempDir() {
    if (previous_) {
      set_environment(kTempFolderVariable, *previous_);
    } else {
      unset_environment(kTempFolderVariable);
    }
  }
  ChildTempDir(const ChildTempDir&) = delete;
  ChildTempDir& operator=(const ChildTempDir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

}  // namespace testkit
