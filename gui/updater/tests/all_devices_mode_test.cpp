// The Updater in the all-devices mode: entering it lists and checks every device; while the
// list examines or updates, the Updater neither switches devices nor lets the app close.
#include "marrowby_vi_gui/ui/testing/ui_host.hpp"
#include "all_devices_fixture.hpp"
#include "testkit/temp_dir.hpp"

#include <filesystem>

namespace all_devices_test {
namespace {

using namespace marrowby_vi_gui::ui;
using marrowby_vi_gui::updater::Updater;
using marrowby_vi_gui::updater::UpdaterEnv;

// SetUp only fills pending_env; the Updater comes into being when a test calls make(). That order
// lets a test publish releases and plug devices before the first listing runs.
class AllDevicesMode : public ::testing::Test, public marrowby_vi_gui::ui::testing::UiHost, public SimWorld {
 protected:
  testkit::TempDir dir{"all-devices"};
  std::optional<Entity<Updater>> updater;

  void SetUp() override {
    UpdaterEnv e;
    e.runtime = RuntimeHandle(*rt);
    e.usb = usb;
    e.bucket_base = server.base_url();
    e.settings_file = dir / "settings.json";
    e.carried_bootloader_digest = std::nullopt;
    e.config.http.extra_ca_file = ca.ca_file().string();
    e.config.arrival_settle = std::chrono::milliseconds(20);
    e.make_all_devices = all_devices_mode(usb, server.base_url(), quick_config());
    pending_env = std::move(e);
  }
  void TearDown() override {
    // The Updater goes first and the drain follows, so work it left on the loop still runs while
    // the app, the server and the simulated devices exist.
    updater.reset();
    loop.drain();
  }
  // Moves pending_env out, so call it once per test.
  void make() { updater = marrowby_vi_gui::updater::make_updater(app, std::move(pending_env)); }
  template <class F>
  void act(F f) {
    updater->update([&](Updater& u, Context<Updater>& cx) { f(u, cx); });
  }
  UpdaterEnv pending_env;
};

TEST_F(AllDevicesMode, EnteringListsEveryDeviceAndTheQuitGuardHoldsWhileUpdatesRun) {
  publish(1, 4, 0, 64 * 1024);
  plug(1, 2, 0);
  plug(1, 3, 0);
  plug(1, 4, 0);
  make();
  ASSERT_TRUE(loop.drain_until([&] { return updater->read().found_devices.size() == 3; }));
  // An index equal to the number of found devices, here 3 with devices at 0 to 2, stands for the
  // all-devices entry.
  act([](Updater& u, Context<Updater>& cx) { u.select_device(u.found_devices.size(), cx); });
  ASSERT_TRUE(updater->read().all_devices.has_value());
  auto list = all_devices_entity(*updater->read().all_devices);
  // Nothing has drained the loop since the pick, so the list is still examining and switching is
  // barred.
  EXPECT_FALSE(updater->read().can_switch_device());

  ASSERT_TRUE(loop.drain_until([&] { return list.read().idle(); }));
  EXPECT_TRUE(updater->read().can_switch_device());
  // 1.2.0 and 1.3.0 are behind the published 1.4.0 and the third device is level with it, which
  // gives 2.
  EXPECT_EQ(list.read().updates_available(), 2u);

  list.update([](AllDevices& a, Context<AllDevices>& cx) { a.update_all(cx); });
  // The count rises inside update_all itself, before the loop turns, so the guards below hold at
  // once.
  EXPECT_EQ(list.read().updates_running, 2u);
  EXPECT_FALSE(updater->read().can_switch_device());
  EXPECT_FALSE(updater->read().confirm_close(&window));
  // A pick while updating does nothing.
  act([](Updater& u, Context<Updater>& cx) { u.select_device(0, cx); });
  EXPECT_TRUE(updater->read().all_devices.has_value());

  ASSERT_TRUE(loop.drain_until([&] { return list.read().updates_running == 0; }));
  EXPECT_TRUE(updater->read().confirm_close(&window));
  EXPECT_EQ(list.read().devices[0].state, DeviceEntryState(Updated{{"1.4.0", std::nullopt}}));

  // Picking one device leaves the mode.
  act([](Updater& u, Context<Updater>& cx) { u.select_device(0, cx); });
  EXPECT_FALSE(updater->read().all_devices.has_value());
}

}  // namespace
}  // namespace all_devices_test
