/*
 * Pins the two texts that each kind of InstallError gives: message(), a sentence for the user, and
 * log_form(), a short form with the kind's name and its detail. One table builds an error through
 * each factory and compares both texts exactly, so a change of wording has to be made here as
 * well.
 */
#include "marrowby_vi_gui/driver/install_error.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui::driver {
namespace {

TEST(InstallError, MessageAndLogFormOfEachKind) {
  // The text of a system error differs between platforms, so the expected strings are put together
  // from this code's own message() and not written out.
  const auto denied = std::make_error_code(std::errc::permission_denied);
  struct Case {
    InstallError error;
    std::string message;
    std::string log_form;
  };
  // Exit codes are unsigned but shown as signed 32-bit numbers: 0xFFFFFFFF reads as -1, while 1603
  // stays 1603. The trust status is shown in hexadecimal instead.
  const Case cases[] = {
      {InstallError::fetch("Status 404"), "Status 404", "Fetch(Status 404)"},
      {InstallError::save(denied), "could not save the installer: " + denied.message(), "Save(" + denied.message() + ")"},
      {InstallError::corrupt(), "The download is corrupt (SHA-256 mismatch)", "Corrupt"},
      {InstallError::signature_refused(AuthenticodeError::not_trusted(static_cast<std::int32_t>(0x800B0100), "No signature.")),
       "Windows does not trust the download's signature: No signature.", "Signature(NotTrusted(0x800B0100))"},
      {InstallError::signature_refused(AuthenticodeError::no_name()), "The download's certificate has no name",
       "Signature(NoName)"},
      {InstallError::signature_refused(AuthenticodeError::wrong_signer("Marrowby Ltd")),
       "The download is signed by Marrowby Ltd, not Marrowby", "Signature(WrongSigner(Marrowby Ltd))"},
      {InstallError::start(denied), "could not start the installer: " + denied.message(), "Start(" + denied.message() + ")"},
      {InstallError::cancelled(), "the installation was cancelled", "Cancelled"},
      {InstallError::exit(1603), "the installer failed with error 1603", "ExitCode(1603)"},
      {InstallError::exit(0xFFFFFFFFu), "the installer failed with error -1", "ExitCode(-1)"},
      {InstallError::stopped(), "the installer was stopped", "Stopped"},
      {InstallError::join("the task was cancelled"), "the task was cancelled", "Join(the task was cancelled)"},
      {InstallError::file_name("CON"), "the release's version \"CON\" cannot be used in a file name", "FileName(CON)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.log_form(), c.log_form);
  }
}

}  // namespace
}  // namespace marrowby_vi_gui::driver
