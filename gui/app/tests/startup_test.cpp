#include "app_harness.hpp"

#include "marrowby_vi_gui/settings.hpp"

#include <marrowby_vi_gui/updater/updater.hpp>
#include <platform/log/testing/capture.hpp>
#include <testkit/usb_sim/sim_bus.hpp>
#include <testkit/usb_sim/vehicle_interface_host.hpp>
#include <testkit/vehicle_interface/handlers/device_requests.hpp>
#include <testkit/vehicle_interface/simulated_vehicle_interface.hpp>

#if defined(MVI_HAVE_TELEMETRY)
#include "marrowby_vi_gui/telemetry/telemetry.hpp"
#endif

#include <QApplication>

#include <cstdio>
#include <regex>

namespace marrowby_vi_gui {
namespace {

using testing::AppHarness;

// Records the start-up steps and the events between them in one list.
class OrderLog : public platform::log::Subscriber {
 public:
  explicit OrderLog(std::vector<std::string>& out) : out_(out) {}
  bool enabled(platform::log::Level, std::string_view) const override { return true; }
  void on_event(const platform::log::Event& e) override {
    if (e.message == "App started") out_.push_back("log App started");
  }

 private:
  std::vector<std::string>& out_;
};

TEST(Startup, RunsItsStepsInOrderAndTelemetryGetsTheNewId) {
  AppHarness h;
  platform::log::testing::ScopedCapture cap;
  std::vector<std::string> order;
  auto sub = platform::log::add_subscriber(std::make_shared<OrderLog>(order));
  std::optional<std::string> telemetry_id;
  bool telemetry_allowed = false;
  bool qt_alive_when_runtime_stopped = false;

  auto o = h.options();
  o.telemetry.init = [&](std::string id, bool allowed) {
    order.push_back("init_telemetry");
    telemetry_id = id;
    telemetry_allowed = allowed;
  };
  o.telemetry.shutdown = [&] { order.push_back("shutdown_telemetry"); };
  o.on_step = [&](const char* step) {
    order.push_back(step);
    if (std::string(step) == "runtime stopped") qt_alive_when_runtime_stopped = QApplication::instance() != nullptr;
  };
  int status = h.run(std::move(o), [&](AppShell&, qt::FakeAppearance&) { order.push_back("window shown"); });
  EXPECT_EQ(status, 0);

  const std::vector<std::string> expected = {
      "init_telemetry",    "log App started",   "runtime started",  "application created", "window shown",
      "event loop ended",  "ui tasks ended",    "runtime stopped",   "shutdown_telemetry", "telemetry shut down"};
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(qt_alive_when_runtime_stopped);

  // The first start made the ID, wrote it, and telemetry had it from the start.
  ASSERT_TRUE(telemetry_id.has_value());
  EXPECT_TRUE(std::regex_match(*telemetry_id, std::regex("^[0-9a-f]{32}$")));
  EXPECT_TRUE(telemetry_allowed);
  auto saved = load_settings();
  EXPECT_EQ(saved.installation_id, telemetry_id);

  auto started = cap->first("App started");
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->target, "marrowby_vi_gui");
  EXPECT_EQ(started->level, platform::log::Level::Info);
#ifdef _WIN32
  EXPECT_EQ(platform::log::testing::text_field(*started, "os"), "windows");
#else
  EXPECT_EQ(platform::log::testing::text_field(*started, "os"), "linux");
#endif
  EXPECT_EQ(platform::log::testing::text_field(*started, "arch"), "x86_64");
}

// A runtime that cannot start stops the program through the panic report that telemetry
// installed, before any window.
TEST(StartupDeathTest, ARuntimeThatFailsToStartStopsThroughThePanicReport) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the dying child's own output does not reach GoogleTest's death-test pipe, so the reason it died cannot be read";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from its start and dies with its harness folder in place.
  testkit::ChildTempDir children("startup-death");
  AppHarness h;
  auto o = h.options();
  o.telemetry.init = [](std::string, bool) {
    platform::runtime::set_panic_hook(
        [](const platform::runtime::PanicInfo& info) { std::fprintf(stderr, "reported: %s\n", info.text().c_str()); });
  };
  o.start_runtime = [](platform::runtime::RuntimeConfig) {
    return tl::expected<std::unique_ptr<platform::runtime::Runtime>, std::string>(tl::unexpected(std::string("no threads")));
  };
  EXPECT_DEATH(run_app(std::move(o)),
               "reported: panicked at .*startup.cpp:[0-9]+:[0-9]+:\nthe async runtime failed to start: no threads");
}

TEST(Startup, AnExistingIdIsUsedUnchangedAndTheSwitchPassedAsIs) {
  AppHarness h;
  ASSERT_TRUE(save_settings(Settings{UpdateChannel::Beta, false, "not-hex-{1}"}).has_value());
  std::optional<std::string> id;
  bool allowed = true;
  auto o = h.options();
  o.telemetry.init = [&](std::string i, bool a) {
    id = i;
    allowed = a;
  };
  h.run(std::move(o), [](AppShell&, qt::FakeAppearance&) {});
  EXPECT_EQ(id, "not-hex-{1}");
  EXPECT_FALSE(allowed);
  EXPECT_EQ(load_settings(), (Settings{UpdateChannel::Beta, false, "not-hex-{1}"}));
}

TEST(Startup, WithoutASettingsFolderTheAppStillStartsWithAFreshId) {
  AppHarness h;
  h.without_config_folder();
  std::vector<std::string> ids;
  for (int run = 0; run < 2; ++run) {
    auto o = h.options();
    o.telemetry.init = [&](std::string i, bool) { ids.push_back(i); };
    h.run(std::move(o), [](AppShell&, qt::FakeAppearance&) {});
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].size(), 32u);
  EXPECT_NE(ids[0], ids[1]);  // nothing was saved, so the next start makes another
}

#if defined(MVI_HAVE_TELEMETRY)
// The app's own hooks reach the real telemetry: set up before the app runs, shut down after.
TEST(Startup, DefaultHooksSetUpTheRealTelemetry) {
  AppHarness h;
  ASSERT_TRUE(save_settings(Settings{UpdateChannel::Stable, false, "00000000000000000000000000000001"}).has_value());
  auto o = h.options();
  o.telemetry = default_telemetry_hooks();
  bool set_up_while_running = false;
  h.run(std::move(o), [&](AppShell&, qt::FakeAppearance&) {
    set_up_while_running = telemetry::telemetry_providers() != nullptr;
  });
  EXPECT_TRUE(set_up_while_running);
}
#endif

asio::awaitable<int> long_wait() {
  co_await platform::runtime::sleep_for(std::chrono::hours(1));
  co_return 1;
}

asio::awaitable<void> apply_later(platform::runtime::JoinHandle<int> work, ui::WeakEntity<VehicleInterfaceApp> weak,
                                  bool* applied) {
  auto r = co_await work.join();
  if (r) weak.update([&](VehicleInterfaceApp&, ui::Context<VehicleInterfaceApp>&) { *applied = true; });
}

TEST(Startup, QuittingWhileWorkRunsCancelsItAndEndsCleanly) {
  AppHarness h;
  bool applied = false;
  int status = h.run(h.options(), [&](AppShell& shell, qt::FakeAppearance&) {
    auto work = shell.runtime.spawn(long_wait());
    auto task = apply_later(std::move(work), shell.root_view->downgrade(), &applied);
    ui::spawn_ui_task(shell.app, std::move(task)).detach();
    testing::process_a_while();
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(applied);
}

// Two runs of the app in one process, each hearing a vehicle interface on the simulated bus
// through its hotplug listener: every run ends its listener (the bus loses the registration)
// before its runtime stops, so the second run starts, hears the device and ends as the first.
TEST(Startup, TwoRunsInOneProcessEachEndTheirHotplugListenerBeforeTheRuntime) {
  namespace vi = testkit::vehicle_interface;
  AppHarness h;
  // The bus outlives both runs' runtimes, as a real bus does.
  auto bus = testkit::usb_sim::SimBus::create();
  auto device_runtime = platform::runtime::Runtime::start({.io_threads = 1, .blocking_threads = 1}).value();
  auto device = vi::SimulatedVehicleInterface::create(device_runtime->executor());
  vi::install_request_handlers(*device);
  std::shared_ptr<testkit::usb_sim::VehicleInterfaceHost> host;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto o = h.options();
    o.model.usb_backend = [bus] { return std::shared_ptr<platform::usb::UsbBackend>(bus); };
    o.model.updater.arrival_settle = std::chrono::milliseconds(10);
    std::vector<std::string> steps;
    std::optional<std::size_t> watches_when_tasks_ended;
    o.on_step = [&](const char* step) {
      steps.push_back(step);
      if (std::string(step) == "ui tasks ended") watches_when_tasks_ended = bus->hotplug_watches();
    };
    bool heard = false;
    std::size_t watches_while_running = 0;
    int status = h.run(std::move(o), [&](AppShell& shell, qt::FakeAppearance&) {
      const auto& u = shell.root_view->read().updater->read();
      // The first run hears the plug-in while it runs; the second finds the device at start.
      if (!host) host = testkit::usb_sim::VehicleInterfaceHost::plug(bus, device, {});
      heard = testing::process_until([&] { return u.found_devices.size() == 1; }, 10'000);
      watches_while_running = bus->hotplug_watches();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(heard);
    EXPECT_EQ(watches_while_running, 1u);
    EXPECT_EQ(watches_when_tasks_ended, 0u);
    const std::vector<std::string> end = {"event loop ended", "ui tasks ended", "runtime stopped", "telemetry shut down"};
    ASSERT_GE(steps.size(), end.size());
    EXPECT_EQ(std::vector<std::string>(steps.end() - 4, steps.end()), end);
    EXPECT_EQ(bus->hotplug_watches(), 0u);
  }
}

}  // namespace
}  // namespace marrowby_vi_gui
