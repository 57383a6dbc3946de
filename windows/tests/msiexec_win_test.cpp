// The whole blocking install step on Wine's own facilities: the package saved in the temporary
// folder, locked, hashed, its signature checked by WinVerifyTrust, installed by the real msiexec
// (started by its full path, CONFIGAPP passed raw), and what the package recorded read back
// through the registry layer as the app reads it.
#include "marrowby_vi_gui/driver/installed_driver.hpp"
#include "marrowby_vi_gui/driver/installer_package.hpp"

#include <platform/os/registry.hpp>
#include <platform/os/shell.hpp>

#include <gtest/gtest.h>

#include "installer_doubles.hpp"
#include "win_fixtures.hpp"

namespace {

namespace driver = marrowby_vi_gui::driver;
namespace fs = std::filesystem;

const fs::path kApp = "C:\\Program Files\\Marrowby Vehicle Interface\\marrowby-vi.exe";

driver::InstallerEnv wine_env() {
  auto env = driver::system_installer_env(driver::testing_doubles::digest_differs);
  env.app_path = [] { return tl::expected<fs::path, std::error_code>(kApp); };
  return env;
}

tl::expected<bool, driver::InstallError> install(const std::string& fixture) {
  const auto bytes = win_fixtures::bytes(fixture);
  EXPECT_FALSE(bytes.empty());
  auto path = driver::installer_path(*platform::os::temporary_directory(), "1.2.3");
  EXPECT_TRUE(path);
  auto outcome = driver::install_driver_package(*path, bytes, driver::testing_doubles::sha256_of(bytes), wine_env());
  EXPECT_FALSE(fs::exists(*path));
  return outcome;
}

TEST(WinMsiexec, RefusedPackagesAreNeverInstalled) {
  auto wrong = install("wrong-signer.msi");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "The download is signed by marrowby, not Marrowby");
  auto none = install("unsigned.msi");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, driver::InstallError::Kind::Signature);
  EXPECT_EQ(driver::read_installed_driver_version(), driver::InstalledDriver{driver::NotInstalled{}});
}

TEST(WinMsiexec, InstallsTheSignedPackageAndItsRegistrationReadsBack) {
  auto outcome = install("signed.msi");
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_FALSE(*outcome);  // exit code 0: no restart

  EXPECT_EQ(driver::read_installed_driver_version(), driver::InstalledDriver{driver::Version{"1.2.3"}});
  auto key = platform::os::system_registry()->open_local_machine(driver::DRIVER_REGISTRY_KEY,
                                                                platform::os::RegistryView::Default);
  ASSERT_NE(key, nullptr);
  auto app = key->query("ConfigApp");
  ASSERT_TRUE(app);
  EXPECT_EQ(driver::decode_registry_text(*app), kApp.string());
}

}  // namespace
