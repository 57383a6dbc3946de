/*
 * Takes an installer from downloaded bytes to a finished msiexec run. The version is first turned
 * into a file name; then install_driver_package writes the file, locks it, checks its digest and
 * signature, runs it and removes it. The lock is held from before the checks until msiexec has
 * ended, so the order of these steps matters. The system calls with effects beyond the file come
 * in through InstallerEnv, and every failure is returned as an InstallError.
 */
#include "marrowby_vi_gui/driver/installer_package.hpp"

#include <platform/os/files.hpp>
#include <platform/os/shell.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace marrowby_vi_gui::driver {
namespace {

// Keeps the whole file name short, as the version is only one part of it.
constexpr std::size_t kMaxVersionLength = 64;

// Compares without regard to case: "nul.1" has the base "NUL" and matches, as does "com1.2", while
// "com10" has five characters and does not.
bool is_dos_device_name(std::string_view version) {
  // Windows takes a name whose part before the first dot is a device name for the device.
  std::string base(version.substr(0, version.find('.')));
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// Leaves out slashes, backslashes, colons and spaces, so a version cannot add a folder or drive to
// the path. The ranges are written out so that the locale has no influence.
bool safe_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

}  // namespace

tl::expected<std::string, InstallError> installer_file_name(std::string_view version) {
  // The test for empty comes first because back() needs at least one character. "1.1.0" passes,
  // while "1/2" fails on its slash and "1.0." on its last dot.
  const bool safe = !version.empty() && version.size() <= kMaxVersionLength &&
                    std::all_of(version.begin(), version.end(), safe_character) && version != "." &&
                    version != ".." && version.back() != '.' && !is_dos_device_name(version);
  if (!safe) return tl::unexpected(InstallError::file_name(std::string(version)));
  return "Marrowby-Vehicle-Interface-J2534-" + std::string(version) + ".msi";
}

tl::expected<std::filesystem::path, InstallError> installer_path(const std::filesystem::path& temp_dir,
                                                                 std::string_view version) {
  auto name = installer_file_name(version);
  if (!name) return tl::unexpected(name.error());
  return temp_dir / *name;
}

platform::os::CommandLine msiexec_command(const std::filesystem::path& msiexec, const std::filesystem::path& installer,
                                          const std::optional<std::filesystem::path>& app) {
  // With /passive the installer shows its progress but asks no questions, and /norestart keeps it
  // from restarting Windows itself; a needed restart is then reported through the exit code.
  platform::os::CommandLine command{msiexec, {"/i", installer.string(), "/passive", "/norestart"}, std::nullopt};
  // The quotes must stand around the value alone, which is why the property is composed here and
  // not added to the argument list. They keep a path with spaces in one piece.
  if (app) command.raw_tail = "CONFIGAPP=\"" + app->string() + "\"";
  return command;
}

// The bool says whether a restart is needed, so 0 gives false and 3010 gives true; both are
// successes. A process that ended without an exit code counts as stopped.
tl::expected<bool, InstallError> map_installer_exit(const platform::os::ProcessEnd& end) {
  if (!end.exit_code) return tl::unexpected(InstallError::stopped());
  switch (*end.exit_code) {
    case 0: return false;
    case 3010: return true;  // ERROR_SUCCESS_REBOOT_REQUIRED
    case 1602: return tl::unexpected(InstallError::cancelled());  // ERROR_INSTALL_USEREXIT
    default: return tl::unexpected(InstallError::exit(*end.exit_code));
  }
}

// Two things must hold: Windows accepts the signature, and the signer is the expected one. A valid
// signature by somebody else is refused.
tl::expected<void, AuthenticodeError> check_authenticode(const std::filesystem::path& file,
                                                         platform::os::TrustVerifier& trust) {
  auto verdict = trust.verify(file);
  if (!verdict) return tl::unexpected(AuthenticodeError::not_trusted(verdict.error().code, verdict.error().text));
  // A verdict without a name and one with an empty name are treated alike. This must come before
  // the comparison, which dereferences the name.
  if (!*verdict || verdict->value().empty()) return tl::unexpected(AuthenticodeError::no_name());
  if (**verdict != EXPECTED_SIGNER) return tl::unexpected(AuthenticodeError::wrong_signer(**verdict));
  return {};
}

namespace {

// The app's path is optional. If it cannot be found, the callback is told and the installer runs
// without CONFIGAPP, so the driver is still installed.
tl::expected<bool, InstallError> run_installer(const std::filesystem::path& path, const InstallerEnv& env) {
  std::optional<std::filesystem::path> app;
  if (env.app_path) {
    auto found = env.app_path();
    if (found) {
      app = std::move(*found);
    } else if (env.on_no_app_path) {
      env.on_no_app_path(found.error());
    }
  }
  auto end = env.runner->run_and_wait(msiexec_command(env.msiexec, path, app));
  if (!end) return tl::unexpected(InstallError::start(end.error()));
  return map_installer_exit(*end);
}

// The lock is handed out through a parameter so that it outlives this function: the caller
// releases it on every path, including the early returns.
tl::expected<bool, InstallError> verify_and_run(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                std::string_view expected_sha256, const InstallerEnv& env,
                                                std::optional<platform::os::ReadLockedFile>& lock) {
  // The file must be complete and closed by the writer before it is opened under the lock. Errors
  // in writing, locking and reading back are all reported as Save.
  if (auto saved = platform::os::write_whole_file(path, bytes); !saved) {
    return tl::unexpected(InstallError::save(saved.error()));
  }
  auto opened = platform::os::ReadLockedFile::open(path);
  if (!opened) return tl::unexpected(InstallError::save(opened.error()));
  lock.emplace(std::move(*opened));
  auto read_back = lock->read_all();
  if (!read_back) return tl::unexpected(InstallError::save(read_back.error()));
  // The bytes on disk, under the lock, are what is checked and then run.
  if (env.digest_differs(expected_sha256, *read_back)) return tl::unexpected(InstallError::corrupt());
  // The signature is checked after the digest, so a damaged download is reported as corrupt and
  // not as badly signed.
  if (auto signed_ok = check_authenticode(path, *env.trust); !signed_ok) {
    return tl::unexpected(InstallError::signature_refused(signed_ok.error()));
  }
  return run_installer(path, env);
}

}  // namespace

// Blocks until the installer has ended. The trust verifier, runner and digest function in env must
// be set; the two app path callbacks may be empty.
tl::expected<bool, InstallError> install_driver_package(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view expected_sha256, const InstallerEnv& env) {
  std::optional<platform::os::ReadLockedFile> lock;
  auto outcome = verify_and_run(path, bytes, expected_sha256, env, lock);
  // Closed before the removal, since Windows may refuse to delete a file that is still open.
  if (lock) lock->close();
  std::error_code ignored;
  // The file is removed after success and failure alike. An error here is dropped, so a leftover
  // file does not turn a finished install into a failed one.
  std::filesystem::remove(path, ignored);
  return outcome;
}

// Leaves on_no_app_path empty; install_steps fills it in for each install.
InstallerEnv system_installer_env(
    std::function<bool(std::string_view, std::span<const std::uint8_t>)> digest_differs) {
  InstallerEnv env;
  env.trust = platform::os::system_trust_verifier();
  env.runner = platform::os::system_process_runner();
  env.msiexec = platform::os::system_program_directory() / "msiexec.exe";
  env.app_path = [] { return platform::os::current_executable_path(); };
  env.digest_differs = std::move(digest_differs);
  return env;
}

}  // namespace marrowby_vi_gui::driver
