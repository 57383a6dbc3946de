// The install path end to end: the record and the installer from the HTTPS fixture server, real
// signed packages (testkit/installer) judged by osslsigncode against the test CA, and the
// installer run by a recording runner standing in for msiexec.
#include "driver_fixture.hpp"

#include <marrowby_vi_gui/ui/percent_text.hpp>

#include <marrowby_vi_releases/digest.hpp>
#include <platform/os/authenticode.hpp>
#include <testkit/signed_installers.hpp>

namespace marrowby_vi_gui::driver {
namespace {

using testing_doubles::driver_record;
using testkit::Installer;

// `env()` copies the `trust` and `runner` pointers when `make()` is called. Pointing `trust` at
// another verifier therefore has to come before `make()`, while a change inside the shared runner,
// such as its exit code, still reaches a driver that already exists.
class DriverInstall : public testing_doubles::DriverFixture {
 protected:
  // One package set serves the whole suite: it is created before the first test and deleted after
  // the last, so tests read from it and must not alter it.
  static void SetUpTestSuite() { fixtures = new testkit::SignedInstallers(); }
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
  }
  static testkit::SignedInstallers* fixtures;

  void SetUp() override {
    // Takes the place of the scripted verdict from the base fixture, so the signature of the
    // package actually served decides the outcome.
    trust = std::make_shared<testkit::OsslsigncodeVerifier>(fixtures->ca_file());
    // The package records its version, as the real one does.
    runner->on_run = [this](const platform::os::CommandLine&) { set_installed(testkit::SignedInstallers::VERSION); };
  }

  // Publishes `which` as release 1.2.3 with the digest of `digest_of` (default: the same bytes).
  DriverRelease publish(Installer which, std::optional<Installer> digest_of = std::nullopt) {
    auto bytes = fixtures->bytes(which);
    server.put("installer.msi", std::string(bytes.begin(), bytes.end()), "application/octet-stream");
    // When `digest_of` is given, the record names the digest of one package while the server sends
    // another. Serving Signed with the digest of Unsigned gives a well-formed record that the
    // download cannot match.
    auto sha = marrowby_vi_releases::sha256_hex(fixtures->bytes(digest_of.value_or(which)));
    // The extra text ends with a comma because `driver_record` pastes it straight in front of the
    // "installer" key.
    server.put("marrowby-vi-j2534/latest.json",
               driver_record("1.2.3", server.url("installer.msi"), sha, R"("releaseNotes": "Fixes", )"));
    // Holds the same version, notes, address and digest as the published record, so a test can
    // hand it to `install_driver` without going through a check first.
    return DriverRelease{"1.2.3", std::nullopt, "Fixes", {server.url("installer.msi"), sha}};
  }

  // Installs and records every state the page was shown, until the install has ended.
  std::vector<std::string> install(const ui::Entity<Driver>& d, const DriverRelease& release) {
    // The wait below looks at what was recorded here, not at the driver's current state. A settled
    // driver is already Checked or Failed, so a wait on the state itself could end before the
    // install had begun.
    std::vector<std::string> seen;
    // The callback writes to `seen` by reference; `sub` is declared after it and so is destroyed
    // first.
    auto sub = d.observe([&] {
      const auto& s = d.read().state;
      if (const auto* dl = std::get_if<Downloading>(&s)) seen.push_back("Downloading(" + ui::percent_text(dl->fraction) + ")");
      else if (std::holds_alternative<Installing>(s)) seen.push_back("Installing");
      else if (std::holds_alternative<Checking>(s)) seen.push_back("Checking");
      else if (std::holds_alternative<Checked>(s)) seen.push_back("Checked");
      else seen.push_back("Failed");
    });
    d.update([&](Driver& drv, ui::Context<Driver>& cx) { install_driver(drv, cx, release); });
    // The limit only ends a hung test.
    EXPECT_TRUE(loop.drain_until([&] { return !seen.empty() && (seen.back() == "Checked" || seen.back() == "Failed"); },
                                 std::chrono::seconds(60)))
        << "the install never ended";
    return seen;
  }

  // Gives an empty string for every state but Failed, so comparing with "" asserts that the driver
  // did not fail.
  std::string failure(const ui::Entity<Driver>& d) {
    const auto* f = std::get_if<Failed>(&d.read().state);
    return f ? f->failure.message() : "";
  }
};
testkit::SignedInstallers* DriverInstall::fixtures = nullptr;

TEST_F(DriverInstall, WithoutJ2534SupportThePageSaysWhereItInstallsAndNothingIsFetched) {
  // The record and the package are both really on offer, so the zero hit counts at the end mean
  // that the driver did not ask, not that there was nothing to find.
  auto release = publish(Installer::Signed);
  // This system's own verifier: with no trust provider here, every installer would be refused.
  trust = platform::os::system_trust_verifier();
  // The premise of the whole test: on a system with a trust provider the page would be a different
  // one, so the test stops here.
  ASSERT_FALSE(trust->has_provider());
  auto d = make();
  loop.drain();
  ui::Window window(app);
  auto page = [&] {
    ui::ViewContext<Driver> cx(app, d.downgrade(), window);
    return d.read().render(cx);
  };
  auto tree = page();
  EXPECT_EQ(ui::find_by_id(tree, "driver-installed")->text, "The J2534 driver is installed on Windows.");
  for (const char* id : {"install-driver", "driver-notes", "check-driver", "driver-retry"}) {
    EXPECT_EQ(ui::find_by_id(tree, id), nullptr) << id;
  }
  // Neither an install nor a check asked by another way fetches anything.
  d.update([&](Driver& drv, ui::Context<Driver>& cx) {
    // Calls the functions behind the buttons directly, since the page shows no button to click.
    // The drain afterwards runs whatever they may have queued on the UI loop.
    install_driver(drv, cx, release);
    fetch_latest_driver_release(drv, cx);
  });
  loop.drain();
  EXPECT_FALSE(install_running(d.read()));
  // `tree` was rendered before the two calls, so equal texts show that neither of them moved the
  // page to another state.
  EXPECT_EQ(ui::all_texts(page()), ui::all_texts(tree));
  EXPECT_EQ(server.hits("marrowby-vi-j2534/latest.json"), 0);
  EXPECT_EQ(server.hits("installer.msi"), 0);
  EXPECT_TRUE(runner->commands.empty());
}

TEST_F(DriverInstall, DownloadsWithProgressChecksRunsAndChecksAgain) {
  auto release = publish(Installer::Signed);
  platform::log::testing::ScopedCapture cap;
  auto d = make();
  ASSERT_TRUE(settle(d));
  auto seen = install(d, release);
  // Guards the index arithmetic below. The shortest run is 0%, 100%, Installing, Checking,
  // Checked; with five entries, `size() - 4` is index 1, still apart from the front. How many
  // percentages lie between depends on the transfer, so only both ends are pinned.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "Downloading(0%)");
  EXPECT_EQ(seen[seen.size() - 4], "Downloading(100%)");
  EXPECT_EQ((std::vector<std::string>(seen.end() - 3, seen.end())), (std::vector<std::string>{"Installing", "Checking", "Checked"}));
  // The version comes from the registry, where the runner's `on_run` wrote it, and shows that the
  // check after the install read it again.
  EXPECT_EQ(d.read().installed, InstalledDriver{Version{"1.2.3"}});
  EXPECT_FALSE(d.read().restart_pending);

  ASSERT_EQ(runner->commands.size(), 1u);
  const auto& cmd = runner->commands[0];
  EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(cmd.args[0], "/i");
  EXPECT_EQ(std::filesystem::path(cmd.args[1]), temp.path() / "Marrowby-Vehicle-Interface-J2534-1.2.3.msi");
  EXPECT_EQ(cmd.raw_tail, "CONFIGAPP=\"C:\\Program Files\\Marrowby\\marrowby-vi.exe\"");
  // The downloaded package is gone from the temporary folder once the install has ended.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

  bool installed_event = false;
  for (const auto& e : cap->events()) installed_event |= e.message == "Driver installed" && e.level == platform::log::Level::Info;
  EXPECT_TRUE(installed_event);
  // The expectations in the loop run only for a span of the right name; this flag makes the test
  // fail if there was none.
  bool span = false;
  for (const auto& s : cap->spans_ended()) {
    if (s.name != "driver_install") continue;
    span = true;
    EXPECT_EQ(platform::log::value_text(*s.field("from")), "none");
    EXPECT_EQ(platform::log::value_text(*s.field("to")), "1.2.3");
    // Opened by the driver page's code, not inside the standard library.
    EXPECT_TRUE(std::string_view(s.location.file_name()).ends_with("gui/driver/src/driver.cpp")) << s.location.file_name();
    for (const auto& e : cap->events()) {
      if (e.message == "Driver installed") {
        // The event must hang under the install's span, so the log ties the outcome to its "from"
        // and "to" versions.
        EXPECT_EQ(e.parent, s.id);
      }
    }
  }
  EXPECT_TRUE(span);
}

TEST_F(DriverInstall, WithoutAKnownLengthThePageStaysAtNoughtPerCent) {
  auto release = publish(Installer::Signed);
  // A chunked response has no Content-Length, so there is no total to divide by. The fraction
  // stays at 0 and Downloading is shown once, which lets the test compare the whole sequence.
  server.fault("installer.msi", testkit::Fault::Chunked);
  auto d = make();
  ASSERT_TRUE(settle(d));
  auto seen = install(d, release);
  EXPECT_EQ(seen, (std::vector<std::string>{"Downloading(0%)", "Installing", "Checking", "Checked"}));
}

TEST_F(DriverInstall, RestartPendingFollowsASequenceOfInstalls) {
  auto release = publish(Installer::Signed);
  auto d = make();
  ASSERT_TRUE(settle(d));
  struct Step {
    std::optional<std::uint32_t> code;
    std::string failure;  // empty: installed
    bool restart_pending;
    const char* event;
    platform::log::Level level;
  };
  // The steps share one driver and their order matters. 3010 sets the pending restart, the
  // cancelled and failed installs after it must leave it set, and only the plain success with 0
  // clears it. The message prints the code as a signed 32-bit number: 0x80070005 is 2147942405,
  // less 4294967296 gives -2147024891.
  const Step steps[] = {
      {3010u, "", true, "Driver installed, once Windows restarts", platform::log::Level::Info},
      {1602u, "Could not install the driver: the installation was cancelled", true, "Driver install cancelled",
       platform::log::Level::Info},
      {1641u, "Could not install the driver: the installer failed with error 1641", true, "Driver install failed",
       platform::log::Level::Error},
      {0x80070005u, "Could not install the driver: the installer failed with error -2147024891", true,
       "Driver install failed", platform::log::Level::Error},
      {0u, "", false, "Driver installed", platform::log::Level::Info},
  };
  for (const auto& step : steps) {
    runner->exit_code = step.code;
    // A new capture for each step, so an event from an earlier step cannot satisfy this one.
    platform::log::testing::ScopedCapture cap;
    install(d, release);
    EXPECT_EQ(failure(d), step.failure);
    EXPECT_EQ(d.read().restart_pending, step.restart_pending) << step.failure;
    bool found = false;
    for (const auto& e : cap->events()) found |= e.message == step.event && e.level == step.level;
    EXPECT_TRUE(found) << step.event;
  }
  EXPECT_EQ(runner->commands.size(), 5u);
}

TEST_F(DriverInstall, RefusedInstallersAreNeverRun) {
  struct Case {
    Installer served;
    std::optional<Installer> digest_of;
    std::string failure;
  };
  // Each case passes the checks before the one it is meant for. The first package is properly
  // signed, so only the digest can refuse it; the second matches its digest but has no signature;
  // the third is signed under a name that differs from the expected one only in its capital
  // letter.
  const Case cases[] = {
      {Installer::Signed, Installer::Unsigned, "Could not install the driver: The download is corrupt (SHA-256 mismatch)"},
      {Installer::Unsigned, std::nullopt,
       "Could not install the driver: Windows does not trust the download's signature: No signature was present in the subject."},
      {Installer::WrongSigner, std::nullopt, "Could not install the driver: The download is signed by marrowby, not Marrowby"},
  };
  auto d = make();
  ASSERT_TRUE(settle(d));
  for (const auto& c : cases) {
    auto release = publish(c.served, c.digest_of);
    platform::log::testing::ScopedCapture cap;
    auto seen = install(d, release);
    EXPECT_EQ(seen.back(), "Failed");
    EXPECT_EQ(failure(d), c.failure);
    // The runner's list is never cleared, so this covers the earlier cases as well.
    EXPECT_TRUE(runner->commands.empty());
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    EXPECT_EQ(d.read().installed, InstalledDriver{NotInstalled{}});
  }
}

TEST_F(DriverInstall, AnUnsafeVersionOrAFailedDownloadEndsTheInstall) {
  auto release = publish(Installer::Signed);
  auto d = make();
  ASSERT_TRUE(settle(d));
  auto unsafe = release;
  // Everything else in the release stays valid, so only the version, which becomes part of the
  // file name, can end this install.
  unsafe.version = "..\\..\\evil";
  install(d, unsafe);
  EXPECT_EQ(failure(d), "Could not install the driver: the release's version \"..\\..\\evil\" cannot be used in a file name");
  server.fault("installer.msi", testkit::Fault::NotFound);
  // The driver is in Failed from the attempt before; a new install starts from there and replaces
  // the old failure with its own.
  install(d, release);
  EXPECT_EQ(failure(d), "Could not install the driver: " + platform::http::HttpError::status_error(404).message());
  EXPECT_TRUE(runner->commands.empty());
}

}  // namespace
}  // namespace marrowby_vi_gui::driver
