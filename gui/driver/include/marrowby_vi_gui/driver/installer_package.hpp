#pragma once
// The blocking half of a driver install: the installer file is saved in the temporary folder,
// reopened so that others may only read it, read back, hashed, its signature checked, and only
// then run with msiexec; the file is deleted afterwards whatever happened.
//
//   InstallerEnv env = system_installer_env(digest_differs);
//   auto path = installer_path(temp, release.version);        // refuses an unsafe version
//   auto outcome = install_driver_package(*path, bytes, release.installer.sha256, env);
#include "marrowby_vi_gui/driver/install_error.hpp"

#include <platform/os/authenticode.hpp>
#include <platform/os/process.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marrowby_vi_gui::driver {

// What the blocking step reaches. Tests hand in doubles of the runner and the verifier.
struct InstallerEnv {
  std::shared_ptr<platform::os::TrustVerifier> trust;
  std::shared_ptr<platform::os::ProcessRunner> runner;
  std::filesystem::path msiexec;  // full path of the Windows Installer
  // The app's own executable, for CONFIGAPP. An error leaves the property out.
  std::function<tl::expected<std::filesystem::path, std::error_code>()> app_path;
  // Called when the app's path could not be found (the caller logs it).
  std::function<void(const std::error_code&)> on_no_app_path;
  // True when the bytes do not match the expected SHA-256 text (same length, ASCII case aside).
  std::function<bool(std::string_view expected, std::span<const std::uint8_t> bytes)> digest_differs;
};

// The machine's facilities: the system verifier and runner, msiexec in the system folder,
// the running executable's path.
InstallerEnv system_installer_env(
    std::function<bool(std::string_view, std::span<const std::uint8_t>)> digest_differs);

// "Marrowby-Vehicle-Interface-J2534-{version}.msi", when the version is a safe file-name part:
// only ASCII letters, digits and ". _ + -", at most 64 of them, not "." or "..", no trailing
// dot, and no DOS device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9). Else FileName.
tl::expected<std::string, InstallError> installer_file_name(std::string_view version);
// The file directly in `temp_dir`.
tl::expected<std::filesystem::path, InstallError> installer_path(const std::filesystem::path& temp_dir,
                                                                 std::string_view version);

// msiexec /i {installer} /passive /norestart, then CONFIGAPP="{app}" raw when the app is known.
platform::os::CommandLine msiexec_command(const std::filesystem::path& msiexec, const std::filesystem::path& installer,
                                          const std::optional<std::filesystem::path>& app);

// 0: installed; 3010: installed once Windows restarts (true); 1602: Cancelled; another code:
// ExitCode; no code: Stopped.
tl::expected<bool, InstallError> map_installer_exit(const platform::os::ProcessEnd& end);

// The signature must be trusted and made by EXPECTED_SIGNER.
tl::expected<void, AuthenticodeError> check_authenticode(const std::filesystem::path& file,
                                                         platform::os::TrustVerifier& trust);

// Save, lock and read back, hash the bytes read back, check the signature, run msiexec while
// the lock is held, then close and delete the file. The first failure ends it. Success: whether
// Windows must restart to finish.
tl::expected<bool, InstallError> install_driver_package(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view expected_sha256, const InstallerEnv& env);

}  // namespace marrowby_vi_gui::driver
