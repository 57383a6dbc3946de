#include "app_harness.hpp"

#include "marrowby_vi_gui/settings.hpp"

#include <platform/log/testing/capture.hpp>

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
      "event loop ended",  "runtime stopped",   "shutdown_telemetry", "telemetry shut down"};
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
  EXPECT_EQ(platform::log::testing::text_field(*started, "os"), "linux");
  EXPECT_EQ(platform::log::testing::text_field(*started, "arch"), "x86_64");
}

// A runtime that cannot start stops the program through the panic report that telemetry
// installed, before any window.
TEST(StartupDeathTest, ARuntimeThatFailsToStartStopsThroughThePanicReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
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

}  // namespace
}  // namespace marrowby_vi_gui
