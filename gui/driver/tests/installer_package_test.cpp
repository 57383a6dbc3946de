/*
 * Tests the step that takes a downloaded installer from bytes to a finished run, first by its
 * parts and then as a whole. The parts are the file name made from a version, the msiexec command
 * line, the meaning of exit codes and the check of the signer. The InstallDriverPackage tests then
 * drive install_driver_package, which saves the bytes, checks digest and signature, runs the
 * installer and deletes the file. Doubles stand in for the signature check and the process, so
 * nothing is installed.
 */
#include "marrowby_vi_gui/driver/installer_package.hpp"

#include <gtest/gtest.h>

#include <platform/os/files.hpp>

#include "installer_doubles.hpp"

namespace marrowby_vi_gui::driver {
namespace {

namespace fs = std::filesystem;
using platform::os::ProcessEnd;

TEST(InstallerFileName, AllowsOnlyASafeFileNamePart) {
  struct Case {
    std::string version;
    bool ok;
  };
  // The version comes from a release record and ends up in a path, so separators, drive colons,
  // quotes, spaces, wildcards and non-ASCII letters are refused. Windows device names are refused
  // in either case and with an extension, as "NUL.1", but COM10 is no device name and passes. The
  // longest version allowed is 64 characters; 65 is refused.
  const Case cases[] = {
      {"1.2.3", true}, {"1.0.0-beta.2+build.7", true}, {"2024_01", true},
      {"../x", false}, {"a\\b", false},  {"a/b", false},  {"C:", false},   {"CON", false},
      {"con", false},  {"NUL.1", false}, {"COM1", false}, {"LPT9", false}, {"COM10", true},
      {".", false},    {"..", false},    {"1.", false},   {"1 ", false},   {"", false},
      {"1 2", false},  {"a*b", false},   {"a\"b", false}, {std::string(64, '1'), true},
      {std::string(65, '1'), false},     {"\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    auto name = installer_file_name(c.version);
    EXPECT_EQ(name.has_value(), c.ok) << c.version;
    if (name) {
      EXPECT_EQ(*name, "Marrowby-Vehicle-Interface-J2534-" + c.version + ".msi");
    } else {
      // A refusal has to carry the version as it was given, since the message quotes it back.
      EXPECT_EQ(name.error().kind, InstallError::Kind::FileName);
      EXPECT_EQ(name.error().message(), "the release's version \"" + c.version + "\" cannot be used in a file name");
    }
  }
  auto p = installer_path("/tmp/t", "1.2.3");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->parent_path(), fs::path("/tmp/t"));
}

TEST(MsiexecCommand, PassesTheAppPathRawAfterTheOptions) {
  auto with = msiexec_command("C:\\Windows\\System32\\msiexec.exe", "C:\\Temp\\a b.msi",
                              fs::path("C:\\Program Files\\Marrowby\\marrowby-vi.exe"));
  EXPECT_EQ(with.args, (std::vector<std::string>{"/i", "C:\\Temp\\a b.msi", "/passive", "/norestart"}));
  // Only the value is in quotes, not the whole NAME=value. As an ordinary argument it would be
  // quoted and escaped as one piece because of its spaces, so it goes through raw_tail, which is
  // appended unchanged.
  EXPECT_EQ(with.raw_tail, "CONFIGAPP=\"C:\\Program Files\\Marrowby\\marrowby-vi.exe\"");
  EXPECT_EQ(platform::os::windows_command_line(with),
            "C:\\Windows\\System32\\msiexec.exe /i \"C:\\Temp\\a b.msi\" /passive /norestart "
            "CONFIGAPP=\"C:\\Program Files\\Marrowby\\marrowby-vi.exe\"");
  // Without an app path there must be no tail at all, rather than an empty CONFIGAPP.
  EXPECT_FALSE(msiexec_command("msiexec.exe", "a.msi", std::nullopt).raw_tail);
}

TEST(MapInstallerExit, MapsEachCode) {
  struct Case {
    std::optional<std::uint32_t> code;
    // Set for a success, where it tells whether a restart is needed; empty for a failure, where
    // the message is compared instead.
    std::optional<bool> restart;  // success
    std::string message;          // failure
  };
  // 3010 is Windows Installer's success with a restart required, and 1602 its cancellation by the
  // user. 0x80070005 is 2147942405 unsigned; less 4294967296 it is shown as -2147024891. No code
  // at all means that the process ended without one.
  const Case cases[] = {
      {0u, false, ""},
      {3010u, true, ""},
      {1602u, std::nullopt, "the installation was cancelled"},
      {1641u, std::nullopt, "the installer failed with error 1641"},
      {1603u, std::nullopt, "the installer failed with error 1603"},
      {0x80070005u, std::nullopt, "the installer failed with error -2147024891"},
      {std::nullopt, std::nullopt, "the installer was stopped"},
  };
  for (const auto& c : cases) {
    auto r = map_installer_exit(ProcessEnd{c.code});
    if (c.restart) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.restart);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(CheckAuthenticode, WantsATrustedSignatureByExactlyMarrowby) {
  struct Case {
    tl::expected<std::optional<std::string>, platform::os::TrustRefusal> verdict;
    std::string message;  // empty: accepted
  };
  // The signer's name must match exactly, so neither another case nor a longer name passes. A
  // trusted signature without a name is a refusal of its own, distinct from one the system does
  // not trust.
  const Case cases[] = {
      {std::optional<std::string>("Marrowby"), ""},
      {std::optional<std::string>("marrowby"), "The download is signed by marrowby, not Marrowby"},
      {std::optional<std::string>("Marrowby Ltd"), "The download is signed by Marrowby Ltd, not Marrowby"},
      {std::optional<std::string>(), "The download's certificate has no name"},
      {tl::unexpected(platform::os::TrustRefusal{platform::os::kTrustNoSignature, "No signature was present in the subject."}),
       "Windows does not trust the download's signature: No signature was present in the subject."},
  };
  for (const auto& c : cases) {
    testing_doubles::ScriptedTrust trust(c.verdict);
    auto r = check_authenticode("x.msi", trust);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
  }
}

// GoogleTest makes a new fixture for each test, so files and recorded commands never carry over
// between tests. The members are public because the case lambdas reach them through a reference to
// this base class, which protected access would not allow from a derived test.
class InstallDriverPackage : public ::testing::Test {
 public:
  testing_doubles::TempDir dir{"driver"};
  std::vector<std::uint8_t> bytes{'M', 'S', 'I', 0, 1, 2, 3};
  std::shared_ptr<testing_doubles::ScriptedTrust> trust =
      std::make_shared<testing_doubles::ScriptedTrust>(std::optional<std::string>("Marrowby"));
  std::shared_ptr<testing_doubles::RecordingRunner> runner = std::make_shared<testing_doubles::RecordingRunner>();
  // Built from dir, so it has to be declared after it: members are initialised in the order of
  // declaration.
  fs::path file = dir.path() / "Marrowby-Vehicle-Interface-J2534-1.2.3.msi";

  // The environment shares the fixture's trust and runner, so what a test sets on them takes
  // effect in the run, and what they record can be read afterwards.
  InstallerEnv env() {
    InstallerEnv e;
    e.trust = trust;
    e.runner = runner;
    e.msiexec = "C:\\Windows\\System32\\msiexec.exe";
    e.app_path = [] { return tl::expected<fs::path, std::error_code>(fs::path("C:\\Apps\\my app.exe")); };
    e.digest_differs = testing_doubles::digest_differs;
    return e;
  }
};

TEST_F(InstallDriverPackage, RunsTheCheckedFileWhileItIsStillThereThenDeletesIt) {
  // 3010 makes the run a success that needs a restart, which is the true value expected from the
  // result below.
  runner->exit_code = 3010;
  runner->on_run = [&](const platform::os::CommandLine& cmd) {
    // The installer runs the very file whose bytes were checked.
    auto locked = platform::os::ReadLockedFile::open(cmd.args.at(1));
    // A failure here leaves only the lambda, not the test; the checks after the run still take
    // place.
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked->read_all(), bytes);
  };
  auto r = install_driver_package(file, bytes, testing_doubles::sha256_of(bytes), env());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  ASSERT_EQ(runner->commands.size(), 1u);
  EXPECT_EQ(runner->commands[0].raw_tail, "CONFIGAPP=\"C:\\Apps\\my app.exe\"");
  // Exactly one check, and of the saved file's own path, so the signature judged is that of the
  // file that is run.
  EXPECT_EQ(trust->checked, std::vector<fs::path>{file});
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(InstallDriverPackage, RefusesBeforeRunningAndStillDeletes) {
  struct Case {
    const char* name;
    std::function<void(InstallDriverPackage&, std::string&)> setup;
    std::string message;
  };
  // Each setup spoils one thing and leaves the rest good, so the message shows which check
  // refused. Shortening the digest to 63 digits must read as a mismatch, not as a match of the
  // digits that are left.
  const Case cases[] = {
      {"wrong digest", [](InstallDriverPackage&, std::string& sha) { sha = std::string(64, 'a'); },
       "The download is corrupt (SHA-256 mismatch)"},
      {"digest of another length", [](InstallDriverPackage&, std::string& sha) { sha.pop_back(); },
       "The download is corrupt (SHA-256 mismatch)"},
      {"unsigned",
       [](InstallDriverPackage& t, std::string&) {
         t.trust->verdict = tl::unexpected(platform::os::TrustRefusal{platform::os::kTrustNoSignature, "No signature."});
       },
       "Windows does not trust the download's signature: No signature."},
      {"wrong signer",
       [](InstallDriverPackage& t, std::string&) { t.trust->verdict = std::optional<std::string>("Mallory"); },
       "The download is signed by Mallory, not Marrowby"},
  };
  for (const auto& c : cases) {
    // All cases share one fixture, so the recorded commands are cleared and the verdict put back
    // before each setup; otherwise a refusal from an earlier case would stay in force.
    runner->commands.clear();
    trust->verdict = std::optional<std::string>("Marrowby");
    std::string sha = testing_doubles::sha256_of(bytes);
    c.setup(*this, sha);
    auto r = install_driver_package(file, bytes, sha, env());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_TRUE(runner->commands.empty()) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name;
  }
}

TEST_F(InstallDriverPackage, AnUpperCaseDigestMatches) {
  std::string sha = testing_doubles::sha256_of(bytes);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (auto& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(install_driver_package(file, bytes, sha, env()));
}

TEST_F(InstallDriverPackage, AFailedSaveIsSaveAndRunsNothing) {
  // The folder "missing" is never created, so the write itself fails, before there is anything to
  // check or run.
  auto r = install_driver_package(dir.path() / "missing" / "x.msi", bytes, testing_doubles::sha256_of(bytes), env());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, InstallError::Kind::Save);
  EXPECT_TRUE(r.error().message().starts_with("could not save the installer: ")) << r.error().message();
  EXPECT_TRUE(runner->commands.empty());
}

TEST_F(InstallDriverPackage, AnEarlierFileIsRewrittenAndAMissingAppPathLeavesConfigappOut) {
  // Leaves 5000 bytes at the path, far more than the 7 to be saved, as an earlier download might.
  ASSERT_TRUE(platform::os::write_whole_file(file, std::vector<std::uint8_t>(5000, 'x')));
  auto e = env();
  std::vector<std::error_code> warned;
  // Changes this test's copy of the environment only. A failed lookup of the app path is no reason
  // to stop: the installation goes on without CONFIGAPP and reports the error once through
  // on_no_app_path.
  e.app_path = [] { return tl::expected<fs::path, std::error_code>(tl::unexpect, std::make_error_code(std::errc::io_error)); };
  e.on_no_app_path = [&](const std::error_code& ec) { warned.push_back(ec); };
  auto r = install_driver_package(file, bytes, testing_doubles::sha256_of(bytes), e);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(runner->commands.size(), 1u);
  EXPECT_FALSE(runner->commands[0].raw_tail);
  EXPECT_EQ(warned.size(), 1u);
}

TEST_F(InstallDriverPackage, AnInstallerThatCannotStartIsStart) {
  // The runner returns this before it records anything, as when the process never came up. The
  // saved file must be deleted on this way out too.
  runner->start_error = std::make_error_code(std::errc::no_such_file_or_directory);
  auto r = install_driver_package(file, bytes, testing_doubles::sha256_of(bytes), env());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, InstallError::Kind::Start);
  EXPECT_TRUE(r.error().message().starts_with("could not start the installer: "));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace marrowby_vi_gui::driver
