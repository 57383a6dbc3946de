// The all-devices view in the offscreen window: its elements found by objectName, a click
// through "Check Again" against simulated devices, and pictures of a list mid-update in the
// light and dark themes (build/screenshots/all-devices-light.png, all-devices-dark.png).
#include "all_devices_fixture.hpp"

#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/qt/testing/event_loop.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace all_devices_test {
namespace {

using namespace marrowby_vi_gui::ui;
using marrowby_vi_releases::update::Release;
using marrowby_vi_gui::updater::InstallProgress;

using marrowby_vi_gui::qt::testing::process_until;

// Answers here can wait on the simulated devices of several updates at once.
constexpr int kLimitMs = 10000;

// The device page as the all-devices mode shows it.
struct Page {
  Entity<AllDevices> list;
  // The list is rendered as a view of its own inside the page, and the stretch below it takes the
  // spare height so the rows stay at the top.
  Element render(ViewContext<Page>& cx) const {
    return column({text("Device").with_size(TextSize::Title).with_weight(600), cx.render_view(list), stretch()})
        .with_padding(24)
        .with_spacing(16);
  }
};

// Vendor and product are left at their defaults; the rows are labelled from the serial number or
// from bus and port.
UsbDevice record(std::string serial, std::uint8_t port) {
  UsbDevice d;
  d.bus_id = "1";
  d.port_chain = {port};
  d.serial_number = std::move(serial);
  return d;
}

// Sets the states directly, without devices or updates behind them. The counter is 3 for the two
// updating entries and the restarting one; failed and current entries do not count. Keep it in
// step when changing the entries, as it decides whether the footer shows buttons or the note.
void mid_update(AllDevices& a) {
  Release r;
  r.version = "1.4.0";
  a.updates_running = 3;
  a.devices = {
      DeviceEntry{record(SimWorld::fmt_serial(1), 1), "1.2.0", Updating{"1.3.0", InstallProgress::writing(0.62f), 1, 2}},
      DeviceEntry{record(SimWorld::fmt_serial(2), 2), "1.3.0", Updating{"1.4.0", InstallProgress::downloading(0.18f), 1, 1}},
      DeviceEntry{record(SimWorld::fmt_serial(3), 3), "1.2.0", Restarting{"1.4.0"}},
      DeviceEntry{record("not-a-uuid", 4), std::nullopt, Failed{"Update failed: The device was unplugged"}},
      DeviceEntry{record(SimWorld::fmt_serial(5), 5), "1.4.0", UpToDate{}},
  };
}

template <class W>
W* find(marrowby_vi_gui::qt::MainWindow& window, const char* name) {
  // Matches on widget type as well as objectName and gives null when either differs, which the
  // tests use to show that an element is absent.
  return window.findChild<W*>(QString::fromLatin1(name));
}

TEST(AllDevicesWindow, ShowsEachRowAndTheFooterByObjectName) {
  marrowby_vi_gui::qt::QtUiLoop loop(qApp);
  App app(loop);
  marrowby_vi_gui::qt::MainWindow window(app);
  auto list = app.new_entity(AllDevices(AllDevicesEnv{}, UpdateChannel::Stable));
  list.update([](AllDevices& a, Context<AllDevices>&) { mid_update(a); });
  window.model().set_root(app.new_entity(Page{list}));
  window.resize(720, 640);
  // Builds the widgets right away, so the lookups below need no turn of the event loop.
  window.render_now();
  window.show();

  auto* bar0 = find<QProgressBar>(window, "device-progress-0");
  auto* bar1 = find<QProgressBar>(window, "device-progress-1");
  ASSERT_NE(bar0, nullptr);
  ASSERT_NE(bar1, nullptr);
  EXPECT_NE(bar0->value(), bar1->value());
  // The running count is 3, so neither footer button exists.
  EXPECT_EQ(find<QPushButton>(window, "update-all"), nullptr);
  EXPECT_EQ(find<QPushButton>(window, "check-all"), nullptr);

  // The runs end: the footer offers its buttons again.
  list.update([](AllDevices& a, Context<AllDevices>& cx) {
    // The counter has to drop along with the states: while it is above 0 the buttons stay away.
    a.updates_running = 0;
    Release r;
    r.version = "1.4.0";
    a.devices[0].state = UpdateAvailable{marrowby_vi_releases::update::UpdatePlan{r}, std::nullopt};
    a.devices[1].state = Updated{{"1.4.0", std::nullopt}};
    a.devices[2].state = UpdateAvailable{marrowby_vi_releases::update::UpdatePlan{r}, std::nullopt};
    // Without this the window would not learn of the change. The redraw comes later from the event
    // loop, hence the wait that follows.
    cx.notify();
  });
  ASSERT_TRUE(process_until([&] { return find<QPushButton>(window, "update-all") != nullptr; }, kLimitMs));
  // Entries 0 and 2 have an update; the updated, failed and current ones are not counted.
  EXPECT_EQ(find<QPushButton>(window, "update-all")->text(), "Update 2 Devices");
  ASSERT_NE(find<QPushButton>(window, "check-all"), nullptr);
  EXPECT_EQ(find<QPushButton>(window, "check-all")->text(), "Check Again");
  // Once its entry is no longer updating, the bar is removed from the window and not merely
  // hidden.
  EXPECT_EQ(find<QProgressBar>(window, "device-progress-0"), nullptr);
}

class AllDevicesClickThrough : public ::testing::Test, public SimWorld {};

TEST_F(AllDevicesClickThrough, CheckAgainListsAndChecksTheDevicesAgain) {
  publish(1, 4, 0);
  auto a = plug(1, 2, 0);
  marrowby_vi_gui::qt::QtUiLoop loop(qApp);
  App app(loop);
  marrowby_vi_gui::qt::MainWindow window(app);
  auto list = make_all_devices(app, env(), UpdateChannel::Stable, std::nullopt);
  window.model().set_root(app.new_entity(Page{list}));
  window.show();
  // The button appears only after the first listing and its check are done, so it also marks the
  // moment the list has settled.
  ASSERT_TRUE(process_until([&] { return find<QPushButton>(window, "check-all") != nullptr; }, kLimitMs));
  EXPECT_EQ(find<QPushButton>(window, "update-all")->text(), "Update 1 Device");
  // The list does not know this device until the click lists again. It already runs 1.4.0, so the
  // number of rows goes from 1 to 2 while the button still says 1.
  plug(1, 4, 0);
  QTest::mouseClick(find<QPushButton>(window, "check-all"), Qt::LeftButton);
  ASSERT_TRUE(process_until([&] { return list.read().generation == 2 && list.read().idle(); }, kLimitMs));
  // The list can settle before the window has redrawn, so the button is awaited again before its
  // text is read.
  ASSERT_TRUE(process_until([&] { return find<QPushButton>(window, "check-all") != nullptr; }, kLimitMs));
  EXPECT_EQ(list.read().devices.size(), 2u);
  EXPECT_EQ(find<QPushButton>(window, "update-all")->text(), "Update 1 Device");
  loop.close();
}

TEST(AllDevicesWindow, PicturesMidUpdateInLightAndDark) {
  auto dir = std::filesystem::path(MVI_SCREENSHOT_DIR);
  // Does nothing when the directory is already there, so repeated runs are fine.
  std::filesystem::create_directories(dir);
  marrowby_vi_gui::qt::QtUiLoop loop(qApp);
  App app(loop);
  auto themes = marrowby_theme::builtin_themes();
  for (bool dark : {false, true}) {
    // The theme applies to the whole QApplication and the model is told the same choice below; the
    // two must agree for a picture to be in one theme.
    marrowby_vi_gui::qt::apply_theme(*qApp, themes.for_dark(dark));
    // A new window for each theme, so nothing from the light picture is left in the dark one.
    marrowby_vi_gui::qt::MainWindow window(app);
    window.model().set_dark(dark);
    auto list = app.new_entity(AllDevices(AllDevicesEnv{}, UpdateChannel::Stable));
    list.update([](AllDevices& a, Context<AllDevices>&) { mid_update(a); });
    window.model().set_root(app.new_entity(Page{list}));
    window.resize(720, 600);
    window.render_now();
    window.show();
    // Showing and resizing leave layout and paint events in the queue; a few rounds handle them
    // before the picture is taken.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto path = dir / (dark ? "all-devices-dark.png" : "all-devices-light.png");
    // Qt picks the image format from the ".png" ending and returns false when the file cannot be
    // written, which fails the test.
    ASSERT_TRUE(window.grab().save(QString::fromStdString(path.string())));
  }
}

}  // namespace
}  // namespace all_devices_test
