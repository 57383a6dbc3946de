// The real app model in a real (offscreen) window, with a simulated vehicle interface on the
// simulated USB bus and the release bucket on the HTTPS fixture server: the pages found by
// their element ids, clicked as a user clicks, and pictured in light and dark.
#include "app_harness.hpp"

#include <marrowby_vi_gui/updater/updater.hpp>
#include <marrowby_vi_releases/digest.hpp>
#include <platform/log/testing/capture.hpp>
#include <testkit/https_server.hpp>
#include <testkit/usb_sim/sim_bus.hpp>
#include <testkit/usb_sim/vehicle_interface_host.hpp>
#include <testkit/vehicle_interface/firmware_image.hpp>
#include <testkit/vehicle_interface/handlers/device_requests.hpp>
#include <testkit/vehicle_interface/simulated_vehicle_interface.hpp>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

namespace marrowby_vi_gui {
namespace {

using testing::AppHarness;
using testing::process_a_while;
using testing::process_until;
namespace vi = testkit::vehicle_interface;
using S = updater::UpdateStatus;
using namespace std::chrono_literals;

constexpr const char* kStableManifest = "marrowby-vi/manifest.json";
constexpr const char* kBetaManifest = "marrowby-vi/beta/manifest.json";
// 25 blocks of 3840 bytes, the last one short.
constexpr std::size_t kImageSize = 24 * 3840 + 77;
// Bounds a wait that only a failure reaches.
constexpr int kLongWait = 20'000;

// Whether some label of the window shows `text`.
bool shows_text_now(QWidget* w, const QString& text) {
  for (auto* l : w->findChildren<QLabel*>()) {
    if (l->isVisibleTo(w) && l->text() == text) return true;
  }
  return false;
}

// A label new to a shown window is shown at a later turn of the loop, so a text is waited for.
bool shows_text(QWidget* w, const QString& text) {
  return process_until([&] { return shows_text_now(w, text); });
}

class AppWindow : public ::testing::Test {
 protected:
  StartupOptions options(bool dark = false) {
    auto o = harness.options(dark);
    o.model.release_bucket_url = server.base_url();
    o.model.updater.http.extra_ca_file = ca.ca_file().string();
    o.model.updater.arrival_settle = std::chrono::milliseconds(10);
    o.model.updater.open.reply_timeout = std::chrono::milliseconds(kLongWait);
    o.model.updater.open.usb_link.flush_read_timeout = 5ms;
    o.model.install_wait.shortest_poll = 5ms;
    o.model.install_wait.longest_poll = 20ms;
    o.model.install_wait.deadline = std::chrono::milliseconds(kLongWait);
    o.model.usb_backend = [bus = bus] { return std::shared_ptr<platform::usb::UsbBackend>(bus); };
    return o;
  }

  // Publishes firmware `version` (its image on the fixture server) and returns its channel
  // manifest.
  std::string publish(const std::string& version) {
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch);
    const auto image = vi::firmware_image(kImageSize, static_cast<std::uint16_t>(major),
                                          static_cast<std::uint16_t>(minor), patch);
    const std::string path = "images/" + version + ".bin";
    server.put(path, std::string(image.begin(), image.end()), "application/octet-stream");
    return fmt::format(
        R"({{"schemaVersion":3,"version":"{}","protocolVersion":1,"hardwareRevision":3,"image":{{"href":"{}","sha256":"{}"}},"releasedAt":"2026-12-01","releaseNotes":"Faster writes."}})",
        version, server.url(path), marrowby_vi_releases::sha256_hex(image));
  }
  void publish_releases() {
    server.put(kStableManifest, publish("1.5.0"));
    server.put(kBetaManifest, publish("1.6.0-beta.1"));
  }

  // A vehicle interface with firmware 1.4.2 on board 3, speaking protocol 1. Each update block
  // is answered 2 ms after it arrived; as the n-th block of `stall_at` arrives the bus stalls
  // (the device's answers wait in its IN endpoint) until the test lets it go.
  void plug(std::vector<unsigned> stall_at = {}) {
    device = vi::SimulatedVehicleInterface::create(device_runtime->executor());
    vi::install_request_handlers(*device);
    device->with_state<vi::DeviceRequests>([](vi::DeviceRequests& s) { s.protocol_version = 1; });
    device->on(vi::codes::WRITE_UPDATE_BLOCK, [this, stall_at](vi::SimulatedVehicleInterface& d, const vi::Request& r) {
      auto a = d.state<vi::DeviceRequests>().answer(r.code, r.body);
      if (!a.reply) return vi::Reply::none();
      if (std::find(stall_at.begin(), stall_at.end(), ++blocks_seen) != stall_at.end()) {
        host->usb_device()->endpoint(testkit::usb_sim::VEHICLE_INTERFACE_IN)->hold(true);
        ++stalls;
      }
      return vi::Reply::payload(std::move(*a.reply)).with_delay(2ms);
    });
    host = testkit::usb_sim::VehicleInterfaceHost::plug(bus, device, {});
  }
  void end_stall() { host->usb_device()->endpoint(testkit::usb_sim::VEHICLE_INTERFACE_IN)->hold(false); }

  // Plugs the device in, connects and checks it: 1.5.0 is offered.
  void connect_and_check(QWidget* w, std::vector<unsigned> stall_at = {}) {
    // The app starts on the Device page, with nothing plugged in.
    ASSERT_TRUE(process_until([&] { return w->findChild<QPushButton*>("connect") != nullptr; }));
    EXPECT_TRUE(w->findChild<QPushButton*>("nav-device")->isChecked());
    EXPECT_TRUE(shows_text(w, "Plug in your vehicle interface to get started."));

    plug(std::move(stall_at));
    ASSERT_TRUE(process_until([&] { return shows_text_now(w, "A vehicle interface is plugged in. Connect to check its firmware."); }));
    w->findChild<QPushButton*>("connect")->click();
    ASSERT_TRUE(process_until([&] { return w->findChild<QPushButton*>("disconnect") != nullptr; }));
    EXPECT_TRUE(shows_text(w, "Connected"));
    EXPECT_TRUE(shows_text(w, "6ba7b810 · Firmware 1.4.2"));

    ASSERT_TRUE(process_until([&] { return w->findChild<QPushButton*>("check-updates") != nullptr ||
                                           w->findChild<QPushButton*>("install-update") != nullptr; }));
    if (auto* check = w->findChild<QPushButton*>("check-updates")) check->click();
    ASSERT_TRUE(process_until([&] { return w->findChild<QPushButton*>("install-update") != nullptr; }));
    EXPECT_EQ(w->findChild<QPushButton*>("install-update")->text(), "Install Update");
    EXPECT_TRUE(shows_text(w, "Version 1.5.0 is available"));
    EXPECT_NE(w->findChild<QPushButton*>("firmware-notes"), nullptr);
  }

  static const updater::Updater& model(AppShell& shell) { return shell.root_view->read().updater->read(); }
  static void set_model(AppShell& shell, const std::function<void(updater::Updater&)>& f) {
    shell.root_view->read().updater->update([&](updater::Updater& u, updater::Updater::Cx& cx) {
      f(u);
      cx.notify();
    });
  }

  void picture(QWidget* w, const std::string& name) {
    process_a_while();
    std::filesystem::create_directories(MVI_SCREENSHOT_DIR);
    auto path = std::string(MVI_SCREENSHOT_DIR) + "/" + name + ".png";
    ASSERT_TRUE(w->grab().save(QString::fromStdString(path)));
  }

  AppHarness harness;
  testkit::TestCa ca;
  testkit::HttpsServer server{ca};
  // The bus outlives the runtime: tasks it ends at shutdown release their transfers on it.
  std::shared_ptr<testkit::usb_sim::SimBus> bus = testkit::usb_sim::SimBus::create();
  std::unique_ptr<platform::runtime::Runtime> device_runtime =
      platform::runtime::Runtime::start({.io_threads = 1, .blocking_threads = 1}).value();
  std::shared_ptr<vi::SimulatedVehicleInterface> device;
  std::shared_ptr<testkit::usb_sim::VehicleInterfaceHost> host;
  std::atomic<unsigned> blocks_seen{0};
  std::atomic<unsigned> stalls{0};
};

TEST_F(AppWindow, InstallsAnUpdateWhileTheQuitGuardHoldsTheWindowOpen) {
  publish_releases();
  platform::log::testing::ScopedCapture log(platform::log::Level::Info);
  harness.run(options(), [&](AppShell& shell, qt::FakeAppearance&) {
    auto* w = shell.main_window.get();
    // The bus stalls twice mid-write: as the 9th and the 18th of the 25 blocks arrive.
    ASSERT_NO_FATAL_FAILURE(connect_and_check(w, {9, 18}));

    // The values the write's bar showed, in order.
    std::vector<int> shown;
    auto note_bar = [&] {
      if (auto* bar = w->findChild<QProgressBar*>("write-progress"); bar && bar->isVisibleTo(w)) {
        if (shown.empty() || shown.back() != bar->value()) shown.push_back(bar->value());
      }
    };
    // Stalled for the `n`-th time, with the bar past `past`.
    auto stalled = [&](unsigned n, int past) {
      return process_until(
          [&] {
            note_bar();
            return stalls == n && !shown.empty() && shown.back() > past;
          },
          kLongWait);
    };
    w->findChild<QPushButton*>("install-update")->click();
    ASSERT_TRUE(stalled(1, 0));
    const int first_stall = shown.back();
    EXPECT_TRUE(shows_text(w, "Writing 1.5.0"));
    EXPECT_TRUE(model(shell).status.is<S::Writing>());
    EXPECT_FALSE(w->findChild<QPushButton*>("disconnect")->isEnabled());
    EXPECT_FALSE(w->findChild<QPushButton*>("identify")->isEnabled());
    picture(w, "page-device-installing-light");

    // While the write runs the quit guard holds the window open and says why.
    shell.actions->quit()->trigger();
    ASSERT_TRUE(process_until([&] { return shows_text_now(w, "An update is in progress"); }));
    EXPECT_FALSE(shell.quitting);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    w->model().close_dialog();
    ASSERT_TRUE(process_until([&] { return !shows_text_now(w, "An update is in progress"); }));

    // The bus goes on, the bar with it.
    end_stall();
    ASSERT_TRUE(stalled(2, first_stall));
    EXPECT_LT(shown.back(), 1000);
    EXPECT_TRUE(model(shell).status.is<S::Writing>());

    // The device takes the rest, finalises, restarts into 1.5.0 and confirms it.
    end_stall();
    ASSERT_TRUE(process_until(
        [&] {
          note_bar();
          return shows_text(w, "✓ Updated to 1.5.0");
        },
        kLongWait))
        << model(shell).status.log_form();
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << fmt::format("{}", fmt::join(shown, ", "));
    EXPECT_FALSE(shell.quitting);
    EXPECT_EQ(server.hits("images/1.5.0.bin"), 1);
    EXPECT_EQ(device->request_count(vi::codes::PREPARE_UPDATE), 1u);
    EXPECT_EQ(device->request_count(vi::codes::FINALISE_UPDATE), 1u);
    EXPECT_EQ(host->restarts(), 1u);
    device->with_state<vi::DeviceRequests>([](vi::DeviceRequests& d) {
      ASSERT_TRUE(d.update.finalised);
      EXPECT_EQ(d.update.finalised->size(), kImageSize);
      EXPECT_EQ(d.version_minor, 5);
    });
    EXPECT_EQ(log->count("Firmware update written"), 1u);
    EXPECT_EQ(log->count("Firmware update failed"), 0u);
    EXPECT_EQ(log->count("Device disconnected after its update"), 1u);
    // Done: the guard lets the app quit.
    EXPECT_TRUE(model(shell).confirm_close(nullptr));

    // Connected again, the device runs 1.5.0, the newest on its channel.
    w->findChild<QPushButton*>("connect")->click();
    ASSERT_TRUE(process_until([&] { return shows_text_now(w, "✓ Up to date"); }, kLongWait)) << model(shell).status.log_form();
    EXPECT_TRUE(shows_text(w, "6ba7b810 · Firmware 1.5.0"));
  });
}

TEST_F(AppWindow, ConnectCheckShortcutsAndAChannelChange) {
  publish_releases();
  harness.run(options(), [&](AppShell& shell, qt::FakeAppearance&) {
    auto* w = shell.main_window.get();
    ASSERT_NO_FATAL_FAILURE(connect_and_check(w));

    // Settings and About by their bindings, wherever the focus is.
    QTest::keyClick(w, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(process_until([&] { return w->findChild<QRadioButton*>("update-channel-1") != nullptr; }));
    EXPECT_TRUE(w->findChild<QPushButton*>("nav-settings")->isChecked());
    EXPECT_TRUE(w->findChild<QRadioButton*>("update-channel-0")->isChecked());

    // A channel change re-checks the connected device against the new channel's manifest.
    const int beta_hits = server.hits(kBetaManifest);
    w->findChild<QRadioButton*>("update-channel-1")->click();
    ASSERT_TRUE(process_until([&] { return server.hits(kBetaManifest) > beta_hits; }));
    EXPECT_EQ(model(shell).settings.channel, UpdateChannel::Beta);
    EXPECT_TRUE(process_until([&] { return shows_text_now(w, "Upcoming releases, before they reach Stable."); }));

    shell.actions->about()->trigger();
    ASSERT_TRUE(process_until([&] { return w->findChild<QWidget*>("page-about") != nullptr; }));
    EXPECT_TRUE(w->findChild<QPushButton*>("nav-about")->isChecked());
    EXPECT_TRUE(shows_text(w, "1.4.2"));
    EXPECT_TRUE(shows_text(w, "Revision 3"));
    EXPECT_TRUE(shows_text(w, "6ba7b810"));
  });
}

TEST_F(AppWindow, PicturesOfEveryPageInLightAndDark) {
  publish_releases();
  harness.run(options(), [&](AppShell& shell, qt::FakeAppearance& system) {
    auto* w = shell.main_window.get();
    ASSERT_TRUE(process_until([&] { return w->findChild<QPushButton*>("connect") != nullptr; }));
    for (bool dark : {false, true}) {
      const std::string mode = dark ? "dark" : "light";
      system.set_dark(dark);
      process_a_while();
      w->findChild<QPushButton*>("nav-device")->click();
      ASSERT_TRUE(process_until([&] { return w->findChild<QPushButton*>("connect") != nullptr; }));
      picture(w, "page-device-" + mode);
      const std::pair<const char*, const char*> pages[] = {
          {"nav-j2534-driver", "page-j2534-driver"}, {"nav-settings", "page-settings"}, {"nav-about", "page-about"}};
      for (const auto& [entry, page] : pages) {
        w->findChild<QPushButton*>(entry)->click();
        ASSERT_TRUE(process_until([&, page = page] { return w->findChild<QWidget*>(page) != nullptr; }));
        picture(w, std::string(page) + "-" + mode);
      }
      // The device page mid-update: step 2 of 3 being written.
      w->findChild<QPushButton*>("nav-device")->click();
      set_model(shell, [](updater::Updater& u) {
        updater::DeviceConnection::Connected c;
        c.usb.serial_number = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
        c.usb.bus_id = "1";
        c.usb.port_chain = {1};
        c.firmware.version = "1.3.0";
        c.firmware.hardware_revision = 3;
        u.connection = std::move(c);
        u.pending_update = updater::PendingUpdate::Firmware{"1.5.0", "1.4.0", 2, 3};
        u.status = S::Writing{0.42f};
      });
      ASSERT_TRUE(process_until([&] { return w->findChild<QProgressBar*>("write-progress") != nullptr; }));
      EXPECT_TRUE(shows_text(w, "Writing 1.4.0 (2 of 3)"));
      EXPECT_TRUE(shows_text(w, "42%"));
      EXPECT_FALSE(w->findChild<QPushButton*>("identify")->isEnabled());
      picture(w, "page-device-updating-" + mode);
      set_model(shell, [](updater::Updater& u) {
        u.status = S::Idle{};
        u.pending_update.reset();
        u.connection = updater::DeviceConnection::NotConnected{};
      });
    }
  });
}

}  // namespace
}  // namespace marrowby_vi_gui
