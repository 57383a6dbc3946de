// Every page state the views draw, in the real window at its smallest size (640 × 480) and at
// its default one (760 × 560), in this machine's font and in a narrower one: nothing reaches
// past the page's viewport, no button or input is squeezed below its size, no wrapped text is
// cut, and the sidebar keeps its width. Pictures of the pages at 640 × 480 in light and dark go
// to build/screenshots/fit-*.png.
#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/root_view.hpp"

#include <marrowby_vi_gui/device/network_editor.hpp>
#include <marrowby_vi_gui/driver/driver.hpp>
#include <marrowby_vi_gui/driver/driver_logging.hpp>
#include <marrowby_vi_gui/qt/main_window.hpp>
#include <marrowby_vi_gui/qt/qt_ui_loop.hpp>
#include <marrowby_vi_gui/qt/testing/event_loop.hpp>
#include <marrowby_vi_gui/qt/theme_qt.hpp>
#include <marrowby_vi_gui/updater/all_devices.hpp>
#include <marrowby_vi_gui/updater/all_devices_view.hpp>
#include <platform/os/known_folders.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <testkit/temp_dir.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace marrowby_vi_gui {
namespace {

using namespace ui;
namespace ad = all_devices;
namespace drv = driver;
using S = updater::UpdateStatus;
using C = updater::DeviceConnection;
using marrowby_vi_releases::update::Release;
using marrowby_vi_client::transport::usb::UsbDevice;
using marrowby_vi_releases::factory::RecoveryRelease;

// Compared for equality in window_misfits, so a sidebar pushed wider by a long button fails just
// as a squeezed one does.
constexpr int kSidebarWidth = 204;  // the entries' 180 and the sidebar's padding

// The port makes the identity: usb(1) has the port chain 2, 1 and a serial number that starts with
// 9f3b2c01. Equal ports give equal devices, which lets a scene list the same device as found and
// as connected. Without a UUID the serial number is left unset.
UsbDevice usb(std::uint8_t port, bool with_uuid = true) {
  UsbDevice d;
  d.vendor_id = 0x303A;
  d.bus_id = "1";
  d.port_chain = {2, port};
  if (with_uuid) d.serial_number = fmt::format("{:08x}-9dad-41d1-80b4-00c04fd430c8", 0x9f3b2c00u + port);
  return d;
}

// Packs the numbers the way the device reports them, little-endian: the total in bytes 0 to 7, the
// free space in 8 to 15, the file count in 24. A total of 4,194,304 (0x400000) puts 0x40 in byte
// 2, and 2,621,440 free (0x280000) puts 0x28 in byte 10. Only the low byte of the count is stored,
// so files has to stay below 256.
marrowby_vi_gui::device::StorageState usage(std::uint16_t files, std::uint64_t free, std::uint64_t total) {
  marrowby_vi_client::protocol::store::StoreUsage u;
  for (std::size_t i = 0; i < 8; ++i) {
    u.bytes[i] = static_cast<std::uint8_t>(total >> (8 * i));
    u.bytes[8 + i] = static_cast<std::uint8_t>(free >> (8 * i));
  }
  u.bytes[24] = static_cast<std::uint8_t>(files);
  return {marrowby_vi_gui::device::StorageState::Usage{u}};
}

// A device with a long version, its storage readable and its network settings read.
C::Connected connected(bool bootloader = false) {
  C::Connected c;
  c.usb = usb(1);
  c.firmware.version = "1.14.2-beta.3";
  c.firmware.hardware_revision = 3;
  c.storage = usage(1, 2'621'440, 4'194'304);
  // The MAC address is the one thing that sets the bootloader scene's device apart from the
  // others.
  if (bootloader) c.mac_address = device::MacAddress{{0x24, 0x6f, 0x28, 0x01, 0x02, 0x03}};
  return c;
}

// The join flag picks the mode and fills in the network's name and password; the state is taken as
// given and not checked against it. That is how a scene gets Station mode together with FellBack,
// a device that was told to join and is back on its own access point.
marrowby_vi_client::protocol::system::NetworkSettings network(bool join, marrowby_vi_client::protocol::system::WifiState state) {
  marrowby_vi_client::protocol::system::NetworkSettings s;
  s.code = {'K', '7', 'Q', 'M'};
  s.name = "Workshop van";
  s.ap_password = "correct horse battery";
  s.ap_password_is_default = true;
  s.wifi_mode = join ? marrowby_vi_client::protocol::system::WifiMode::Station
                     : marrowby_vi_client::protocol::system::WifiMode::AccessPoint;
  if (join) {
    s.network = "HomeNet";
    s.network_password = "a network password";
  }
  s.wifi_state = state;
  return s;
}

Release release(std::string version, std::optional<std::string> notes = std::nullopt) {
  Release r;
  r.version = std::move(version);
  r.releaseNotes = std::move(notes);
  return r;
}

marrowby_vi_releases::DriverRelease driver_release(std::string version) {
  return {std::move(version), std::nullopt, "**Fixes**", {"https://example.invalid/d.msi", std::string(64, '0')}};
}

// One page state: what the device model, the driver and the all-devices list hold.
struct Scene {
  Scene(std::string n, Page p, std::function<void(updater::Updater&)> d = {}, bool picture = false)
      : name(std::move(n)), page(p), pictured(picture) {
    // An empty function must not replace the default that does nothing: show calls device without
    // a test, and calling an empty std::function throws.
    if (d) device = std::move(d);
  }
  std::string name;
  Page page = Page::Device;
  std::function<void(updater::Updater&)> device = [](updater::Updater&) {};
  std::function<void(drv::Driver&)> driver = [](drv::Driver&) {};
  std::function<void(ad::AllDevices&)> all;  // set: the device page is in all-devices mode
  bool pictured = false;                     // written as fit-{name}-{light,dark}.png
  bool pictured_at_end = false;              // pictured scrolled to the page's end
};

void connect(updater::Updater& u, C::Connected c = connected()) {
  // Copies the USB device out first, as the next line moves c away.
  u.found_devices = {c.usb};
  u.connection = std::move(c);
}

// The device page in each state its tables name, with long texts where a state carries one.
std::vector<Scene> device_scenes() {
  namespace sys = marrowby_vi_client::protocol::system;
  auto recovery = RecoveryRelease{"2.1.0", 3, {}, std::nullopt};
  // A scene for the update panel: a connected device on the Beta channel, then the given status
  // and pending update. The values are captured by copy because a scene is run again for each font
  // and size.
  auto status = [](std::string name, S status, std::optional<updater::PendingUpdate> pending = std::nullopt) {
    return Scene(std::move(name), Page::Device, [status, pending](updater::Updater& u) {
      connect(u);
      u.settings.channel = UpdateChannel::Beta;
      u.status = status;
      u.pending_update = pending;
    });
  };
  auto net = [](std::string name, std::function<void(device::NetworkEditor&)> set, bool pictured = false) {
    return Scene(std::move(name), Page::Device, [set](updater::Updater& u) {
      connect(u);
      set(u.network);
    }, pictured);
  };
  std::vector<Scene> out = {
      {"nothing-plugged-in", Page::Device, [](updater::Updater&) {}, true},
      {"one-plugged-in", Page::Device, [](updater::Updater& u) { u.found_devices = {usb(1)}; }},
      {"two-plugged-in", Page::Device, [](updater::Updater& u) { u.found_devices = {usb(1), usb(2, false)}; }},
      {"stored-message", Page::Device,
       [](updater::Updater& u) {
         u.connection = C::NotConnected{"Could not open the device: This user may not open the vehicle interface (Access "
                                        "denied). On Linux, install the udev rule that comes with the app, then unplug "
                                        "the interface and plug it in again"};
       }},
      {"connecting", Page::Device, [](updater::Updater& u) { u.connection = C::Connecting{}; }},
      {"connected", Page::Device, [](updater::Updater& u) { connect(u); }, true},
      {"connected-without-uuid", Page::Device,
       [](updater::Updater& u) {
         // Built without connect, which would list only the connected device. Here a second one is
         // found as well, and the connected one can be told by its port alone.
         auto c = connected();
         c.usb = usb(1, false);
         u.found_devices = {c.usb, usb(2)};
         u.connection = std::move(c);
       }},
      {"connected-while-a-request-runs", Page::Device,
       [](updater::Updater& u) {
         connect(u);
         u.busy = true;
       }},
      {"bootloader-offered", Page::Device,
       [](updater::Updater& u) {
         connect(u, connected(true));
         u.status = S::Failed{"Bootloader update failed: the chip did not answer through its serial port"};
       }},
      {"restart-more-steps", Page::Device,
       [](updater::Updater& u) {
         u.connection = C::WaitingForRestart{};
         // The target, the version of this step, the step and the number of steps: 1.14.9 is
         // written as step 1 of 3 on the way to 1.15.0. The next scene has the last step, where
         // both versions are the same.
         u.pending_update = updater::PendingUpdate::Firmware{"1.15.0", "1.14.9", 1, 3};
       }},
      {"restart-last-step", Page::Device,
       [](updater::Updater& u) {
         u.connection = C::WaitingForRestart{};
         u.pending_update = updater::PendingUpdate::Firmware{"1.15.0", "1.15.0", 3, 3};
       }},
      {"failed-not-connected", Page::Device, [](updater::Updater& u) { u.status = S::Failed{"Device disconnected"}; }},
      {"updated-not-connected", Page::Device,
       [](updater::Updater& u) { u.status = S::Updated{updater::UpdateOutcome{"1.14.0", "2.1.0"}}; }},
      status("panel-idle", S::Idle{}),
      status("panel-checking", S::Checking{}),
      status("panel-up-to-date", S::UpToDate{}),
      status("panel-newer-with-recovery", S::UpToDate{"1.12.0", recovery}),
      status("panel-one-release", S::UpdateAvailable{{release("1.15.0", "Faster writes")}}),
      status("panel-three-releases",
             S::UpdateAvailable{{release("1.12.10-rc.1", "a"), release("1.13.0-beta.2"), release("1.15.0-beta.12")}}),
      status("panel-downloading", S::Downloading{0.4567f}, updater::PendingUpdate::Firmware{"1.15.0", "1.14.9", 2, 3}),
      status("panel-writing", S::Writing{0.125f}, updater::PendingUpdate::Firmware{"1.15.0", "1.15.0", 1, 1}),
      status("panel-writing-recovery", S::Writing{0.375f}, updater::PendingUpdate::Recovery{"2.1.0"}),
      status("panel-finalizing", S::Finalizing{}),
      status("panel-finishing", S::Finishing{12}, updater::PendingUpdate::Firmware{"1.15.0", "1.15.0", 1, 1}),
      status("panel-finishing-no-seconds", S::Finishing{0}),
      status("panel-updated-both", S::Updated{updater::UpdateOutcome{"1.14.0", "2.1.0"}}),
      status("panel-updated-recovery", S::Updated{updater::UpdateOutcome{std::nullopt, "2.1.0"}}),
      status("panel-unavailable", S::Unavailable{"This release needs a newer version of this app."}),
      status("panel-bootloader-restarting", S::Bootloader{updater::BootloaderStep::RestartingIntoBootMode{}}),
      status("panel-bootloader-writing", S::Bootloader{updater::BootloaderStep::Writing{3, 4}}),
      status("panel-bootloader-checking", S::Bootloader{updater::BootloaderStep::Checking{}}),
      status("panel-failed", S::Failed{"Could not check for updates: Could not fetch the manifest: Couldn't resolve the "
                                       "host name (releases.marrowby.example)"}),
      net("network-read-failed", [](device::NetworkEditor& e) { e.message = "Could not read the network settings: The device did not answer"; }),
      net("network-access-point", [](device::NetworkEditor& e) { e.settings = network(false, sys::WifiState::AccessPoint); }),
      net("network-fell-back", [](device::NetworkEditor& e) { e.settings = network(true, sys::WifiState::FellBack); }, true),
      net("network-saved", [](device::NetworkEditor& e) {
        // The settings have to be assigned before the address is set through the arrow, which
        // needs a value in the optional. The address has fifteen characters, the most a dotted
        // IPv4 address can have.
        e.settings = network(true, sys::WifiState::Joined);
        e.settings->address = std::array<std::uint8_t, 4>{192, 168, 178, 254};
        e.network_saved = true;
        e.message = "The device refused the network password: it must be 8 to 63 characters";
      }),
      {"storage-no-store", Page::Device,
       [](updater::Updater& u) {
         auto c = connected();
         c.storage = {device::StorageState::NoStore{}};
         connect(u, std::move(c));
       }},
      {"storage-failed", Page::Device,
       [](updater::Updater& u) {
         auto c = connected();
         c.storage = {device::StorageState::Failed{"The device refused the request (status 0x12)"}};
         connect(u, std::move(c));
       }},
  };
  // Goes by the name, as the constructor has no argument for it. If the scene is renamed here or
  // above alone, its picture quietly goes back to the top of the page. The flag matters only for a
  // scene that is also pictured.
  for (auto& scene : out) scene.pictured_at_end = scene.name == "network-fell-back";
  return out;
}

// The all-devices list: its three whole-list states, then rows in every state.
std::vector<Scene> all_devices_scenes() {
  auto plan3 = ad::UpdatePlan{release("1.12.10"), release("1.13.0"), release("1.15.0-beta.12")};
  auto recovery = RecoveryRelease{"2.1.0", 3, {}, std::nullopt};
  // Setting all is what makes show put the device page into all-devices mode. The three found
  // devices belong to the updater and are separate from the rows the list itself holds.
  auto list = [](std::string name, std::function<void(ad::AllDevices&)> set, bool pictured = false) {
    Scene s(std::move(name), Page::Device, [](updater::Updater& u) { u.found_devices = {usb(1), usb(2), usb(3)}; }, pictured);
    s.all = std::move(set);
    return s;
  };
  // Turns a list of states into one row each, on ports 1, 2, 3 and so on. The number of running
  // updates is set by the caller and is not worked out from the states.
  auto rows = [](std::vector<ad::DeviceEntryState> states, std::uint64_t running) {
    return [states, running](ad::AllDevices& a) {
      a.updates_running = running;
      for (std::size_t i = 0; i < states.size(); ++i) {
        // Every third row has no UUID: for i = 2, 5 and 8 the remainder is 2. The state is copied
        // and not moved, because the same scene fills a new list each time it is shown.
        a.devices.push_back(ad::DeviceEntry{usb(static_cast<std::uint8_t>(i + 1), i % 3 != 2), "1.14.2-beta.3", states[i]});
      }
    };
  };
  using P = updater::InstallProgress;
  return {
      list("all-searching", [](ad::AllDevices& a) { a.listing = true; }),
      list("all-error", [](ad::AllDevices& a) { a.error = "Could not look for devices: the USB layer could not be started (LIBUSB_ERROR_OTHER)"; }),
      list("all-empty", [](ad::AllDevices&) {}),
      list("all-checked",
           rows({ad::Checking{}, ad::UpToDate{}, ad::UpToDate{"1.12.0"}, ad::UpdateAvailable{std::nullopt, recovery},
                 ad::UpdateAvailable{ad::UpdatePlan{}, std::nullopt},
                 ad::UpdateAvailable{ad::UpdatePlan{release("1.15.0")}, std::nullopt},
                 ad::UpdateAvailable{plan3, std::nullopt}, ad::Unavailable{"This release is not for this device's hardware."}},
                0)),
      list("all-ready",
           rows({ad::UpToDate{"1.12.0"}, ad::UpdateAvailable{plan3, std::nullopt}, ad::Failed{"Could not open the device: The device did not answer"}}, 0),
           true),
      list("all-updating",
           rows({ad::Updating{"1.15.0-beta.12", P::downloading(0.18f), 2, 3}, ad::Updating{"recovery firmware 2.1.0", P::writing(0.62f), 1, 1},
                 ad::Updating{"1.15.0-beta.12", P::finalizing(), 3, 3}, ad::Restarting{"1.15.0-beta.12"},
                 ad::Finishing{"1.15.0-beta.12"}, ad::Updated{{"1.14.0", "2.1.0"}}, ad::Updated{{std::nullopt, "2.1.0"}},
                 ad::Updated{{"1.15.0-beta.12", std::nullopt}}, ad::Failed{"Update failed: The device was unplugged"}},
                3),
           true),
  };
}

std::vector<Scene> driver_scenes() {
  auto state = [](std::string name, drv::InstalledDriver installed, drv::DriverState st, bool restart = false,
                  bool pictured = false) {
    Scene s(std::move(name), Page::J2534Driver, {}, pictured);
    s.driver = [installed, st, restart](drv::Driver& d) {
      d.installed = installed;
      d.state = st;
      d.restart_pending = restart;
    };
    return s;
  };
  Scene elsewhere = state("driver-no-j2534", drv::NotInstalled{}, drv::Checked{std::nullopt}, false, true);
  // Replaces the whole setter that state built, so the installed version and state passed above
  // are not applied. What stays is the name, the page and the picture flag, and the driver keeps
  // the Checked state that show gives it beforehand.
  elsewhere.driver = [](drv::Driver& d) { d.installs_here = false; };
  return {
      state("driver-checking", drv::NotInstalled{}, drv::Checking{}),
      state("driver-offer", drv::NotInstalled{}, drv::Checked{driver_release("1.10.0-beta.12")}, false, true),
      state("driver-update", drv::VersionUnknown{}, drv::Checked{driver_release("1.10.0-beta.12")}),
      state("driver-current", drv::Version{"1.10.0-beta.12"}, drv::Checked{driver_release("1.10.0-beta.12")}, true),
      state("driver-none-published", drv::NotInstalled{}, drv::Checked{std::nullopt}),
      state("driver-downloading", drv::NotInstalled{}, drv::Downloading{0.4567f}),
      state("driver-installing", drv::NotInstalled{}, drv::Installing{}),
      state("driver-failed", drv::NotInstalled{},
            drv::Failed{drv::DriverFailure::of_install(drv::InstallError::signature_refused(
                drv::AuthenticodeError::wrong_signer("Marrowby Vehicle Interface Limited (test signing)")))}),
      elsewhere,
  };
}

// Joins the scenes of all pages into the one list that the test walks through. A new scene in any
// of the three builders is measured without further work, and pictured only if it asks for that.
std::vector<Scene> all_scenes() {
  std::vector<Scene> out = device_scenes();
  for (auto& s : all_devices_scenes()) out.push_back(std::move(s));
  for (auto& s : driver_scenes()) out.push_back(std::move(s));
  out.emplace_back("settings", Page::Settings, [](updater::Updater& u) { u.settings.channel = UpdateChannel::Nightly; }, true);
  out.emplace_back("settings-while-updating", Page::Settings, [](updater::Updater& u) {
    connect(u);
    u.status = S::Writing{0.5f};
  });
  out.emplace_back("about", Page::About, [](updater::Updater& u) { connect(u); }, true);
  out.emplace_back("about-not-connected", Page::About);
  return out;
}

// Names a widget in a failure message by its class, its object name and its text, each of the last
// two in quotes. The text stays empty for anything that is neither a label nor a button.
std::string describe(const QWidget* w) {
  std::string text;
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text().toStdString();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text().toStdString();
  return fmt::format("{} \"{}\" \"{}\"", w->metaObject()->className(), w->objectName().toStdString(), text);
}

// What does not fit in `area` (a rectangle of the window): widgets past its sides, buttons and
// inputs narrower than they ask, wrapped texts shorter than their lines, one-line texts cut
// without being elided.
void misfits(const QWidget* window, const QWidget* under, QRect area, std::vector<std::string>& out) {
  // Looks through all levels below the given widget, but does not measure that widget itself;
  // window_misfits compares the page column and the sidebar on its own.
  for (auto* w : under->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->width() <= 0 || w->height() <= 0) continue;
    // Widget positions are relative to the parent, so they are mapped to the window, where the
    // area is given too.
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    // Only the left and right sides count, since the page may scroll downwards. QRect::right() is
    // left + width - 1, but the difference of two such values is still the true number of pixels.
    if (r.right() > area.right()) out.push_back(fmt::format("{} reaches {} px past the right", describe(w), r.right() - area.right()));
    if (r.left() < area.left()) out.push_back(fmt::format("{} starts {} px before the left", describe(w), area.left() - r.left()));
    if (qobject_cast<const QPushButton*>(w) || qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w)) {
      // A button whose label elides may give way to its least size; the others not at all.
      const bool elides = w->property("mviElides").toBool();
      // A line edit's size hint is a comfortable width and not a need, so it is held to its
      // minimum hint, like an eliding button. Any other button or combo box has to get its full
      // size hint.
      const int asks = qobject_cast<const QLineEdit*>(w) || elides ? w->minimumSizeHint().width() : w->sizeHint().width();
      if (w->width() < asks) out.push_back(fmt::format("{} is {} px narrower than it asks", describe(w), asks - w->width()));
    }
    if (auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty()) {
      if (l->wordWrap()) {
        // The height the text needs at the width it really got, not at the one it would like. A
        // label that needs 48 px at this width and has 32 is reported as 16 px short.
        const int needs = l->heightForWidth(l->width());
        if (l->height() < needs) out.push_back(fmt::format("{} is cut {} px short", describe(w), needs - l->height()));
      } else if (l->width() < l->sizeHint().width() && !l->property("mviElides").toBool()) {
        out.push_back(fmt::format("{} is cut {} px", describe(w), l->sizeHint().width() - l->width()));
      }
    }
  }
}

std::vector<std::string> window_misfits(const qt::MainWindow& window) {
  std::vector<std::string> out;
  auto* page = window.findChild<QScrollArea*>("page");
  auto* sidebar = window.findChild<QWidget*>("sidebar");
  // A missing part is returned as a misfit; an empty list would let the test pass without having
  // measured anything.
  if (!page || !sidebar) return {"no page or sidebar"};
  // The viewport and not the scroll area, because a vertical scroll bar takes its width from the
  // viewport and a widget beneath the bar would otherwise count as fitting.
  const QRect view(page->viewport()->mapTo(&window, QPoint(0, 0)), page->viewport()->size());
  misfits(&window, page->widget(), view, out);
  const QRect side(sidebar->mapTo(&window, QPoint(0, 0)), sidebar->size());
  misfits(&window, sidebar, side, out);
  if (sidebar->width() != kSidebarWidth) out.push_back(fmt::format("the sidebar is {} px wide", sidebar->width()));
  // Catches a column that is too wide through its own padding or minimum width, where no child
  // need cross the edge.
  if (page->widget()->width() > page->viewport()->width()) {
    out.push_back(fmt::format("the page column is {} px wider than its viewport", page->widget()->width() - page->viewport()->width()));
  }
  return out;
}

// Runs the event loop until the window's layout has settled: a wrapped text's new height can
// bring the scroll bar, which narrows the page and wraps it again, a turn or two later.
bool settled(const QWidget& window) {
  auto geometry = [&] {
    std::vector<QRect> out;
    // A hidden widget gives an empty rectangle, so showing or hiding one counts as a change even
    // where its geometry stays the same. A widget added or removed changes the length of the list.
    for (auto* w : window.findChildren<QWidget*>()) out.push_back(w->isVisibleTo(&window) ? w->geometry() : QRect());
    return out;
  };
  auto last = geometry();
  int same = 0;
  return qt::testing::process_until([&] {
    QCoreApplication::processEvents();
    auto now = geometry();
    // Three unchanged rounds in a row are needed, and any change starts the count again at 0. A
    // single equal round could fall between the new text height and the scroll bar that follows
    // from it.
    same = now == last ? same + 1 : 0;
    last = std::move(now);
    return same >= 3;
  });
}

// The narrower font: the condensed face of the default family where there is one, else the
// default family drawn condensed.
QFont narrower(QFont base) {
  // QFontInfo gives the family really in use, which may differ from the one asked for. With
  // "DejaVu Sans" in use, the face looked for is "DejaVu Sans Condensed".
  const QString condensed = QFontInfo(base).family() + " Condensed";
  if (QFontDatabase::families().contains(condensed)) {
    base.setFamily(condensed);
  } else {
    base.setStretch(QFont::Condensed);
  }
  return base;
}

class PageFit : public ::testing::Test {
 protected:
  void SetUp() override { folders_.emplace(root_.path() / "roaming", root_.path() / "local"); }
  // Drops the override before root_ removes the directory that its paths lie in.
  void TearDown() override { folders_.reset(); }

  testkit::TempDir root_{"fit"};
  std::optional<platform::os::ScopedKnownFolders> folders_;
};

TEST_F(PageFit, EveryPageStateFitsTheSmallestAndTheDefaultWindow) {
  // QApplication keeps a reference to argc and the pointer to argv, so both have to outlive it and
  // are declared before it.
  int argc = 1;
  char name[] = "page_fit_test";
  char* argv[] = {name, nullptr};
  QApplication qapp(argc, argv);
  auto themes = marrowby_theme::builtin_themes();
  qt::apply_theme(qapp, themes.for_dark(false));
  // Read after the theme has been applied, so that putting this font back later restores the
  // themed application's font.
  const QFont system_font = QApplication::font();
  const auto dir = std::filesystem::path(MVI_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  {
    // This inner block ends before qapp does: the window and its widgets have to be destroyed
    // while the QApplication still exists.
    qt::QtUiLoop loop(&qapp);
    App app(loop);
    auto logging = driver_logging::make_driver_logging(app, {});
    qt::MainWindow window(app);
    window.setMinimumSize(kMinimumWidth, kMinimumHeight);
    const auto scenes = all_scenes();

    // Shows `scene` in the window: a fresh device model, driver and list each time.
    auto show = [&](const Scene& scene) {
      // The order matters: the scene sets up the updater first, since the all-devices list takes
      // its channel from it, and the updater is moved into its entity only once the driver and the
      // list are attached.
      updater::Updater u;
      scene.device(u);
      drv::Driver d;
      // Set before the scene's own setter runs, so that a scene about another page has a driver
      // whose check is over, while a driver scene can still override it.
      d.state = drv::Checked{std::nullopt};
      scene.driver(d);
      u.driver = app.new_entity(std::move(d));
      if (scene.all) {
        auto list = app.new_entity(ad::AllDevices(ad::AllDevicesEnv{}, u.settings.channel));
        list.update([&](ad::AllDevices& a, Context<ad::AllDevices>&) { scene.all(a); });
        updater::AllDevicesMode mode;
        mode.entity = std::make_shared<Entity<ad::AllDevices>>(list);
        // The mode holds the strong handle, and this function only a weak one, so drawing does not
        // keep the list alive. Once the list is gone, an empty column is drawn.
        mode.render = [weak = list.downgrade()](Window& w) -> Element {
          auto e = weak.upgrade();
          if (!e) return column();
          ViewContext<ad::AllDevices> cx(w.app(), weak, w);
          return e->read().render(cx);
        };
        u.all_devices = std::move(mode);
      }
      VehicleInterfaceApp root;
      root.updater = app.new_entity(std::move(u));
      // The notice's button is the widest thing the sidebar holds.
      root.app_update = app.new_entity(app_update::AppUpdate{marrowby_vi_releases::AppRelease{"0.10.12-beta.3", {}, "Notes", {}}, {}});
      root.driver_logging = logging;
      root.page = scene.page;
      window.model().set_root(app.new_entity(std::move(root)));
      window.render_now();
      // A fatal assertion in a lambda leaves only the lambda. The test goes on and still measures
      // the scene, so one unsettled scene does not hide the results of the others.
      ASSERT_TRUE(settled(window)) << scene.name;
    };

    show(scenes.front());
    window.show();
    const QSize sizes[] = {{kMinimumWidth, kMinimumHeight}, {kMainWindowWidth, kMainWindowHeight}};
    // Each scene is measured four times, in two fonts and at two sizes. The font is set on the
    // application before the scenes are shown, so every scene is laid out with it.
    for (const QFont& font : {system_font, narrower(system_font)}) {
      QApplication::setFont(font);
      for (const QSize size : sizes) {
        window.resize(size);
        for (const auto& scene : scenes) {
          show(scene);
          const auto where = fmt::format("{} at {}x{} in {}{}", scene.name, size.width(), size.height(),
                                         QFontInfo(font).family().toStdString(),
                                         font.stretch() == QFont::Condensed ? " (condensed)" : "");
          // Contents with a larger minimum size could push the window beyond the size it was
          // given. The checks inside would then pass, but for a larger window than the one meant.
          EXPECT_EQ(window.size(), size) << where;
          // Failures are added without stopping, so one run lists every misfit of every scene,
          // each with its font and size.
          for (const auto& m : window_misfits(window)) ADD_FAILURE() << where << ": " << m;
        }
      }
    }

    // The pictures: the smallest window, this machine's font, light and dark.
    QApplication::setFont(system_font);
    window.resize(kMinimumWidth, kMinimumHeight);
    for (bool dark : {false, true}) {
      qt::apply_theme(qapp, themes.for_dark(dark));
      // The dark flag goes to the window's model as well as to the application's theme. The scene
      // is shown again after both, so that it is drawn in the new colours.
      window.model().set_dark(dark);
      for (const auto& scene : scenes) {
        if (!scene.pictured) continue;
        show(scene);
        // The page keeps its scroll scene to scene: each picture starts at the top or the end.
        auto* bar = window.findChild<QScrollArea*>("page")->verticalScrollBar();
        // The bar's range follows from the laid-out height, so its maximum is read only after show
        // has waited for the layout. On a page that needs no scrolling it is 0, and both choices
        // give the same picture.
        bar->setValue(scene.pictured_at_end ? bar->maximum() : 0);
        qt::testing::process_a_while();
        // With the dark theme, the scene "network-fell-back" is written to
        // fit-network-fell-back-dark.png.
        const auto path = dir / fmt::format("fit-{}-{}.png", scene.name, dark ? "dark" : "light");
        EXPECT_TRUE(window.grab().save(QString::fromStdString(path.string()))) << path;
      }
    }
    // Takes the last scene down and renders once more while the app and its loop still exist, and
    // does not leave that to the destructors at the end of the block.
    window.model().clear_root();
    window.render_now();
  }
}

}  // namespace
}  // namespace marrowby_vi_gui
