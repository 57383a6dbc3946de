#pragma once
// Why an install of the J2534 driver failed, and why its signature was refused. The HTTP
// client's and the runtime's errors come in as their message texts, so this half of the driver
// needs neither (it is built for Windows on its own).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace marrowby_vi_gui::driver {

// The only signer whose installers are run; compared byte for byte.
inline constexpr std::string_view EXPECTED_SIGNER = "Marrowby";

struct AuthenticodeError {
  enum class Kind { NotTrusted, NoName, WrongSigner };
  Kind kind = Kind::NotTrusted;
  std::int32_t code = 0;    // NotTrusted: the trust services' HRESULT
  std::string system_text;  // NotTrusted: the system's text for it
  std::string name;         // WrongSigner: the name found

  static AuthenticodeError not_trusted(std::int32_t code, std::string text) {
    return {Kind::NotTrusted, code, std::move(text), {}};
  }
  static AuthenticodeError no_name() { return {Kind::NoName, 0, {}, {}}; }
  static AuthenticodeError wrong_signer(std::string name) { return {Kind::WrongSigner, 0, {}, std::move(name)}; }

  // "Windows does not trust the download's signature: {}", "The download's certificate has
  // no name" or "The download is signed by {}, not Marrowby".
  std::string message() const;
  std::string log_form() const;
};

struct InstallError {
  enum class Kind {
    Fetch,      // the HTTP client's message
    Save,       // writing, reopening or reading back the file
    Corrupt,    // SHA-256 mismatch
    Signature,  // the Authenticode check refused the file
    Start,      // msiexec could not be started
    Cancelled,  // exit code 1602
    ExitCode,   // another non-zero exit code
    Stopped,    // ended without an exit code
    Join,       // the runtime's text for a cancelled or panicked task
    FileName,   // the release's version is no safe file name
  };
  Kind kind = Kind::Fetch;
  std::string detail;    // Fetch, Join: the cause's text; FileName: the version
  std::error_code os;    // Save, Start
  std::uint32_t exit_code = 0;  // ExitCode
  AuthenticodeError signature;  // Signature

  static InstallError fetch(std::string message) { return with_detail(Kind::Fetch, std::move(message)); }
  static InstallError join(std::string message) { return with_detail(Kind::Join, std::move(message)); }
  static InstallError file_name(std::string version) { return with_detail(Kind::FileName, std::move(version)); }
  static InstallError save(std::error_code e) { return with_os(Kind::Save, e); }
  static InstallError start(std::error_code e) { return with_os(Kind::Start, e); }
  static InstallError corrupt() { return InstallError{Kind::Corrupt, {}, {}, 0, {}}; }
  static InstallError cancelled() { return InstallError{Kind::Cancelled, {}, {}, 0, {}}; }
  static InstallError stopped() { return InstallError{Kind::Stopped, {}, {}, 0, {}}; }
  static InstallError exit(std::uint32_t code) { return InstallError{Kind::ExitCode, {}, {}, code, {}}; }
  static InstallError signature_refused(AuthenticodeError e) { return InstallError{Kind::Signature, {}, {}, 0, std::move(e)}; }

  // The text the page shows after "Could not install the driver: ".
  std::string message() const;
  std::string log_form() const;

 private:
  static InstallError with_detail(Kind k, std::string d) { return InstallError{k, std::move(d), {}, 0, {}}; }
  static InstallError with_os(Kind k, std::error_code e) { return InstallError{k, {}, e, 0, {}}; }
};

}  // namespace marrowby_vi_gui::driver
