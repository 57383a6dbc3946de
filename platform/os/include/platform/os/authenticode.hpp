#pragma once
// Whether the system trusts a file's Authenticode signature, and who signed it. On Windows this
// is WinVerifyTrust with the generic verify action (no UI, no revocation check, the file by
// path) and the first signer's simple display name; elsewhere there is no trust provider and
// every file is refused. Tests drive the check through a double of their own.
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// <windows.h>, where it came first, names these codes as macros of the same values.
#undef TRUST_E_PROVIDER_UNKNOWN
#undef TRUST_E_SUBJECT_FORM_UNKNOWN
#undef TRUST_E_NOSIGNATURE
#undef CERT_E_UNTRUSTEDROOT
#undef CERT_E_CHAINING
#undef TRUST_E_BAD_DIGEST

namespace platform::os {

// Codes the trust services answer with (TRUST_E_NOSIGNATURE and so on in Windows' headers,
// whose macros of those names these must not meet).
inline constexpr std::int32_t kTrustProviderUnknown = static_cast<std::int32_t>(0x800B0001);
inline constexpr std::int32_t kTrustSubjectFormUnknown = static_cast<std::int32_t>(0x800B0003);
inline constexpr std::int32_t kTrustNoSignature = static_cast<std::int32_t>(0x800B0100);
inline constexpr std::int32_t kCertUntrustedRoot = static_cast<std::int32_t>(0x800B0109);
inline constexpr std::int32_t kCertChaining = static_cast<std::int32_t>(0x800B010A);
inline constexpr std::int32_t kTrustBadDigest = static_cast<std::int32_t>(0x80096010);

// The check refused the file: the trust services' code and the system's text for it.
struct TrustRefusal {
  std::int32_t code = 0;
  std::string text;
};

class TrustVerifier {
 public:
  virtual ~TrustVerifier() = default;
  // Trusted: the first signer's display name, or none when the signer or its certificate is
  // missing or the name is empty. Blocking.
  virtual tl::expected<std::optional<std::string>, TrustRefusal> verify(const std::filesystem::path& file) = 0;
  // False on a system with no trust provider, where every file is refused: no installer can be
  // checked, so none is offered or downloaded there.
  virtual bool has_provider() const { return true; }
};

std::shared_ptr<TrustVerifier> system_trust_verifier();

}  // namespace platform::os
