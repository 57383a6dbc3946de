// The driver section and the logging section in the real window, offscreen: pictures in light
// and dark (build/screenshots/driver-*.png) and a click through by element id.
#include "marrowby_vi_gui/driver/driver.hpp"
#include "marrowby_vi_gui/driver/driver_logging.hpp"
#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/qt/testing/event_loop.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <platform/os/known_folders.hpp>
#include <testkit/https_server.hpp>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "installer_doubles.hpp"

namespace marrowby_vi_gui::driver {
namespace {

using namespace marrowby_vi_gui::ui;
namespace fs = std::filesystem;

// The two sections as the J2534 Driver page stacks them, one driver state per group.
struct Preview {
  // The order matters: a driver's place in this list becomes the number in its group's id.
  std::vector<std::pair<std::string, Entity<Driver>>> drivers;
  Entity<driver_logging::DriverLogging> logging;
  Element render(ViewContext<Preview>& cx) const {
    Element page = column().with_padding(16).with_spacing(16);
    // Numbers the groups from 0, so two drivers give the ids "driver-0" and "driver-1" even when
    // their titles are alike.
    int n = 0;
    for (const auto& [title, d] : drivers) {
      page.children.push_back(titled_group("driver-" + std::to_string(n++), title, {cx.render_view(d)}));
    }
    page.children.push_back(titled_group("logging", "Logging", {cx.render_view(logging)}));
    page.children.push_back(stretch());
    return page;
  }
};

// Sets just these three fields and leaves the rest at Driver's defaults; a test that needs another
// one, such as installs_here or the HTTP client, sets it on the returned value.
Driver make_state(InstalledDriver installed, DriverState state, bool restart = false) {
  Driver d;
  d.installed = std::move(installed);
  d.state = std::move(state);
  d.restart_pending = restart;
  return d;
}

// The address is in the reserved "invalid" domain, which never resolves, so a picture that offers
// this release cannot lead to a real download.
DriverRelease release(std::string v) {
  return DriverRelease{std::move(v), std::nullopt, "**Fixes**", {"https://example.invalid/d.msi", std::string(64, '0')}};
}

using marrowby_vi_gui::qt::testing::process_until;

TEST(DriverViews, PicturesInLightAndDark) {
  const auto dir = fs::path(MVI_SCREENSHOT_DIR);
  fs::create_directories(dir);
  testing_doubles::TempDir temp{"driver"};
  // Lies under the same "Roaming" folder that is put in place of the user's own while the logging
  // section is made below.
  const auto config = temp.path() / "Roaming" / "Marrowby Vehicle Interface" / "j2534.toml";
  fs::create_directories(config.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything can read it.
  std::ofstream(config) << "[log]\nlevel = \"Debug\"\n";

  qt::QtUiLoop loop(qApp);
  App app(loop);
  auto themes = marrowby_theme::builtin_themes();
  struct Shot {
    const char* name;
    std::vector<std::pair<std::string, Driver>> states;
  };
  // A finished check that found no release; together with installs_here off below it gives the
  // page for a system that cannot take the driver.
  auto elsewhere = make_state(NotInstalled{}, Checked{std::nullopt});
  elsewhere.installs_here = false;
  const Shot shots[] = {
      {"driver-elsewhere", {{"J2534 Driver (a system with no J2534 support)", elsewhere}}},
      {"driver-offer",
       {{"J2534 Driver", make_state(VersionUnknown{}, Checked{release("1.2.0")})},
        {"J2534 Driver (installed, restart pending)", make_state(Version{"1.2.0"}, Checked{release("1.2.0")}, true)}}},
      {"driver-progress",
       {{"J2534 Driver (downloading)", make_state(NotInstalled{}, Downloading{0.4567f})},
        {"J2534 Driver (installing)", make_state(NotInstalled{}, Installing{})},
        {"J2534 Driver (failed)",
         make_state(NotInstalled{}, Failed{DriverFailure::of_install(InstallError::signature_refused(
                                        AuthenticodeError::wrong_signer("marrowby")))})}}},
  };
  for (const auto& shot : shots) {
    // Two passes for each of the three shots, so a full run writes six pictures.
    for (bool dark : {false, true}) {
      // The theme is set on the whole application and the dark flag on this window's model, so
      // both have to change in each pass.
      qt::apply_theme(*qApp, themes.for_dark(dark));
      qt::MainWindow window(app);
      window.model().set_dark(dark);
      Preview preview;
      // The shots are const, so each state is copied into a new entity and the dark pass starts
      // from the same values as the light one.
      for (const auto& [title, d] : shot.states) preview.drivers.emplace_back(title, app.new_entity(d));
      {
        // The replaced folders last only to the end of this block, which is why the preview is
        // declared outside it and only the logging section is made inside.
        platform::os::ScopedKnownFolders folders(temp.path() / "Roaming", temp.path() / "Local");
        preview.logging = driver_logging::make_driver_logging(app, [](const fs::path&) {});
      }
      // The preview is moved into the entity here and must not be used afterwards.
      window.model().set_root(app.new_entity(std::move(preview)));
      window.resize(760, 820);
      window.render_now();
      window.show();
      // Lets the events queued by showing and resizing the window run before the picture is taken;
      // a fixed five rounds, with no condition awaited.
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      auto path = dir / (std::string(shot.name) + (dark ? "-dark.png" : "-light.png"));
      // Checks only that the picture could be written, not what it shows. A failure ends the test,
      // so the pictures after it are not made.
      ASSERT_TRUE(window.grab().save(QString::fromStdString(path.string())));
    }
  }
}

TEST(DriverViews, RetryInTheWindowShowsCheckingAtOnce) {
  qt::QtUiLoop loop(qApp);
  App app(loop);
  qt::MainWindow window(app);
  // The bucket holds the answer back, so the page stays at Checking until the server stops.
  testkit::TestCa ca;
  testkit::HttpsServer server(ca);
  server.fault("marrowby-vi-j2534/latest.json", testkit::Fault::StallHeaders);
  auto runtime = *platform::runtime::Runtime::start({.io_threads = 1, .blocking_threads = 1});
  // Starts from a failure because the test needs the retry button on the page; the cancelled
  // installation is just one way to get there.
  auto d = make_state(NotInstalled{}, Failed{DriverFailure::of_install(InstallError::cancelled())});
  d.runtime = RuntimeHandle(*runtime);
  // No limit of the client's ends the wait before the server stops.
  d.http_client = platform::http::Client::create({.read_timeout = std::chrono::minutes(10),
                                                  .header_timeout = std::chrono::minutes(10),
                                                  .extra_ca_file = ca.ca_file().string()});
  // The check goes to the local server, and the empty registry in memory keeps a driver installed
  // on the test machine out of the result.
  d.env.bucket_base = server.base_url();
  d.env.registry = std::make_shared<platform::os::MemoryRegistry>();
  auto entity = app.new_entity(std::move(d));
  window.model().set_root(entity);
  window.render_now();
  // Ceilings for a hung test only: the page stays at Checking until the server stops.
  constexpr int kHung = 60'000;
  // Element ids serve as Qt object names here. The button is looked up anew on each poll and again
  // for the click, so no pointer is kept across a render.
  ASSERT_TRUE(process_until([&] { return window.findChild<QPushButton*>("driver-retry") != nullptr; }, kHung));
  window.findChild<QPushButton*>("driver-retry")->click();
  ASSERT_TRUE(process_until([&] {
    auto* status = window.findChild<QLabel*>("driver-status");
    // The label may be absent between renders, so it is tested for null before its text is
    // compared.
    return status && status->text() == "Checking for the driver...";
  }, kHung));
  server.stop();
  // Stopping the server ends the held request. Any state other than Checking will do, as the test
  // is about leaving it and not about which failure follows.
  ASSERT_TRUE(process_until([&] { return !std::holds_alternative<Checking>(entity.read().state); }, kHung));
}

}  // namespace
}  // namespace marrowby_vi_gui::driver
