#pragma once
// Signed-installer fixtures made at test time: a test CA and signers (openssl), a small MSI
// (wixl) that records its version and the CONFIGAPP property under the J2534 driver's registry
// key, and its signed variants (osslsigncode). No key outlives the fixture's folder.
//
//   testkit::SignedInstallers fx;                       // makes everything in a fresh folder
//   auto bytes = fx.bytes(testkit::Installer::Signed);
//   testkit::OsslsigncodeVerifier trust(fx.ca_file());  // the Authenticode double on Linux
//   trust.verify(fx.path(testkit::Installer::WrongSigner));   // trusted, signer "marrowby"
#include <platform/os/authenticode.hpp>
#include <testkit/temp_dir.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

enum class Installer {
  Unsigned,
  Signed,       // by "Marrowby" under the test CA
  WrongSigner,  // by "marrowby" under the test CA
  Untrusted,    // by a self-signed "Marrowby"
  Tampered,     // Signed's signature over other content
};

class SignedInstallers {
 public:
  SignedInstallers();  // throws std::runtime_error when a tool fails
  ~SignedInstallers();
  SignedInstallers(const SignedInstallers&) = delete;
  SignedInstallers& operator=(const SignedInstallers&) = delete;

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }
  std::filesystem::path path(Installer which) const;
  std::vector<std::uint8_t> bytes(Installer which) const;
  // The version the packages record ("1.2.3").
  static constexpr const char* VERSION = "1.2.3";

 private:
  TempDir folder_{"installers"};  // also goes when the constructor throws
};

// Trusts what `osslsigncode verify` accepts against the test CA and names the first signer's
// common name, answering with the codes WinVerifyTrust gives for the same cases.
class OsslsigncodeVerifier final : public platform::os::TrustVerifier {
 public:
  explicit OsslsigncodeVerifier(std::filesystem::path ca_file) : ca_file_(std::move(ca_file)) {}
  tl::expected<std::optional<std::string>, platform::os::TrustRefusal> verify(const std::filesystem::path& file) override;

 private:
  std::filesystem::path ca_file_;
};

}  // namespace testkit
