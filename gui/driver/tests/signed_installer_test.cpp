// The package step over real signed installers: fixtures made with openssl, wixl and
// osslsigncode at test time, the signature judged by osslsigncode against the test CA.
#include "marrowby_vi_gui/driver/installer_package.hpp"

#include <testkit/signed_installers.hpp>

#include <gtest/gtest.h>

#include "installer_doubles.hpp"

namespace marrowby_vi_gui::driver {
namespace {

using testkit::Installer;

// Runs the package step with a real signature check in place of a scripted verdict, while the
// runner still only records. Each test has its own folder and runner, but the generated installers
// are shared by the whole suite.
class SignedInstaller : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; the installers have to exist before env() or a test
  // uses the pointer.
  static void SetUpTestSuite() { fixtures = new testkit::SignedInstallers(); }
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
  }
  static testkit::SignedInstallers* fixtures;

  testing_doubles::TempDir dir{"driver"};
  std::shared_ptr<testing_doubles::RecordingRunner> runner = std::make_shared<testing_doubles::RecordingRunner>();

  InstallerEnv env() {
    InstallerEnv e;
    e.trust = std::make_shared<testkit::OsslsigncodeVerifier>(fixtures->ca_file());
    e.runner = runner;
    // Need not exist, because the recording runner starts no process.
    e.msiexec = "/nonexistent/msiexec.exe";
    e.app_path = [] { return tl::expected<std::filesystem::path, std::error_code>("/opt/app/marrowby-vi"); };
    e.digest_differs = testing_doubles::digest_differs;
    return e;
  }
};
testkit::SignedInstallers* SignedInstaller::fixtures = nullptr;

TEST_F(SignedInstaller, OnlyTheGoodSignatureRuns) {
  struct Case {
    Installer which;
    std::string message;  // empty: installed
  };
  // The wrong signer differs from the right one only in the case of its first letter, so this also
  // shows that the comparison is exact.
  const Case cases[] = {
      {Installer::Signed, ""},
      {Installer::Unsigned, "Windows does not trust the download's signature: No signature was present in the subject."},
      {Installer::WrongSigner, "The download is signed by marrowby, not Marrowby"},
      {Installer::Untrusted,
       "Windows does not trust the download's signature: A certificate chain processed, but terminated in a root "
       "certificate which is not trusted by the trust provider."},
      {Installer::Tampered,
       "Windows does not trust the download's signature: The digital signature of the object did not verify."},
  };
  for (const auto& c : cases) {
    runner->commands.clear();
    const auto bytes = fixtures->bytes(c.which);
    // Stops at once if a fixture could not be made, rather than judging an empty file.
    ASSERT_FALSE(bytes.empty());
    const auto path = dir.path() / "Marrowby-Vehicle-Interface-J2534-1.2.3.msi";
    // The digest is taken from the same bytes, so it matches even for the tampered installer; any
    // refusal therefore comes from the signature check.
    auto r = install_driver_package(path, bytes, testing_doubles::sha256_of(bytes), env());
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
    // One run for the good installer and none for a refused one; the file is gone either way,
    // which also leaves the path free for the next case.
    EXPECT_EQ(runner->commands.size(), c.message.empty() ? 1u : 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace marrowby_vi_gui::driver
