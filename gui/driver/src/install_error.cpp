/*
 * Turns signature and installer errors into two texts each: message is a sentence for the page,
 * and log_form a short form that keeps the kind's name. Only the fields belonging to the current
 * kind are read, and an InstallError of kind Signature passes both requests on to the
 * AuthenticodeError inside it.
 */
#include "marrowby_vi_gui/driver/install_error.hpp"

namespace marrowby_vi_gui::driver {

std::string AuthenticodeError::message() const {
  switch (kind) {
    case Kind::NotTrusted:
      return "Windows does not trust the download's signature: " + system_text;
    case Kind::NoName:
      return "The download's certificate has no name";
    case Kind::WrongSigner:
      return "The download is signed by " + name + ", not " + std::string(EXPECTED_SIGNER);
  }
  return {};
}

std::string AuthenticodeError::log_form() const {
  if (kind == Kind::NotTrusted) {
    char hex[16];
    // The cast to 32 unsigned bits prints a negative code in the usual hexadecimal form, so -1
    // becomes 0xFFFFFFFF. That is ten characters and a terminator, which fit the buffer.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    return "NotTrusted(" + std::string(hex) + ")";
  }
  if (kind == Kind::NoName) return "NoName";
  return "WrongSigner(" + name + ")";
}

std::string InstallError::message() const {
  switch (kind) {
    case Kind::Fetch:
    case Kind::Join:
      // For these two kinds detail already holds a finished message from the failed download or
      // join.
      return detail;
    case Kind::Save:
      return "could not save the installer: " + os.message();
    case Kind::Corrupt:
      return "The download is corrupt (SHA-256 mismatch)";
    case Kind::Signature:
      return signature.message();
    case Kind::Start:
      return "could not start the installer: " + os.message();
    case Kind::Cancelled:
      return "the installation was cancelled";
    case Kind::ExitCode:
      // The exit code is shown as a signed number, so 0xFFFFFFFF reads as -1.
      return "the installer failed with error " + std::to_string(static_cast<std::int32_t>(exit_code));
    case Kind::Stopped:
      return "the installer was stopped";
    case Kind::FileName:
      // Here detail holds the refused version itself, quoted so that odd characters or an empty
      // text can be seen.
      return "the release's version \"" + detail + "\" cannot be used in a file name";
  }
  return {};
}

std::string InstallError::log_form() const {
  switch (kind) {
    case Kind::Fetch: return "Fetch(" + detail + ")";
    case Kind::Join: return "Join(" + detail + ")";
    case Kind::Save: return "Save(" + os.message() + ")";
    case Kind::Corrupt: return "Corrupt";
    case Kind::Signature: return "Signature(" + signature.log_form() + ")";
    case Kind::Start: return "Start(" + os.message() + ")";
    case Kind::Cancelled: return "Cancelled";
    case Kind::ExitCode: return "ExitCode(" + std::to_string(static_cast<std::int32_t>(exit_code)) + ")";
    case Kind::Stopped: return "Stopped";
    case Kind::FileName: return "FileName(" + detail + ")";
  }
  return {};
}

}  // namespace marrowby_vi_gui::driver
