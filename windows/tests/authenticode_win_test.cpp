// What WinVerifyTrust under Wine answers for the signed-installer fixtures. Wine is no oracle
// for untrusted roots or altered content: for an MSI it checks neither the chain against the
// root store nor the digest over the package, so the self-signed and the tampered fixtures come
// back trusted. What it does tell apart, and what is asserted: a package with no signature is
// refused with TRUST_E_NOSIGNATURE and the system's text, and for a signed one the first
// signer's display name is read through the provider data, so a wrong signer is caught by name.
#include "marrowby_vi_gui/driver/installer_package.hpp"

#include <platform/os/authenticode.hpp>

#include <gtest/gtest.h>

#include <cstdio>

#include "win_fixtures.hpp"

namespace {

using marrowby_vi_gui::driver::check_authenticode;

std::string describe(const tl::expected<std::optional<std::string>, platform::os::TrustRefusal>& v) {
  char hex[16];
  if (v) return "trusted, signer " + v->value_or("(none)");
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(v.error().code));
  return std::string("refused ") + hex + " " + v.error().text;
}

TEST(WinAuthenticode, TellsUnsignedFromSignedAndNamesTheSigner) {
  auto trust = platform::os::system_trust_verifier();
  // Windows checks installers, so the driver page offers them.
  EXPECT_TRUE(trust->has_provider());
  for (const char* name : {"unsigned.msi", "signed.msi", "wrong-signer.msi", "untrusted.msi", "tampered.msi"}) {
    std::printf("WinVerifyTrust %s: %s\n", name, describe(trust->verify(win_fixtures::folder() / name)).c_str());
  }

  auto unsigned_verdict = trust->verify(win_fixtures::folder() / "unsigned.msi");
  ASSERT_FALSE(unsigned_verdict);
  EXPECT_EQ(unsigned_verdict.error().code, platform::os::kTrustNoSignature);
  EXPECT_FALSE(unsigned_verdict.error().text.empty());
  EXPECT_NE(unsigned_verdict.error().text.back(), '\n');  // trailing white space trimmed

  auto good = trust->verify(win_fixtures::folder() / "signed.msi");
  ASSERT_TRUE(good) << describe(good);
  EXPECT_EQ(*good, "Marrowby");
  EXPECT_TRUE(check_authenticode(win_fixtures::folder() / "signed.msi", *trust));

  auto wrong = check_authenticode(win_fixtures::folder() / "wrong-signer.msi", *trust);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "The download is signed by marrowby, not Marrowby");

  auto none = check_authenticode(win_fixtures::folder() / "unsigned.msi", *trust);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("Windows does not trust the download's signature: "));
}

}  // namespace
