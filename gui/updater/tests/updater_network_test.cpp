// The network editor and the storage erase inside the Updater: the read after each connection,
// a save and "Restart Now" with the device's return, switching devices, and the erase with its
// questions answered in the window, over simulated vehicle interfaces on the simulated bus.
#include "updater_fixture.hpp"

#include <marrowby_vi_gui/device/network_form.hpp>
#include <marrowby_vi_gui/device/storage_group.hpp>

namespace updater_test {
namespace {

namespace codes = testkit::vehicle_interface::codes;

std::size_t count(const PluggedDevice& d, std::uint16_t code) {
  auto c = d.codes();
  return static_cast<std::size_t>(std::count(c.begin(), c.end(), code));
}

struct NetworkTest : UpdaterTest {
  // The UI loop goes before the runtime: a check or request still running at the end would
  // wake a UI task on a loop that is gone.
  void TearDown() override {
    wait_for([&] {
      return !u().status.is<S::Checking>() && !u().busy && !u().connection.is<DeviceConnection::Connecting>();
    });
    // A listing after the device's return may still run: let it end.
    loop.drain_until([] { return false; }, 150ms);
    wait_for([&] { return !u().status.is<S::Checking>() && !u().busy; });
    UpdaterTest::TearDown();
  }
  void connect_and_settle() {
    act([](Updater& self, Cx& cx) { self.connect(true, cx); });
    ASSERT_TRUE(wait_for([&] { return u().network.settings.has_value() && !u().busy; })) << status_text();
  }
  // The Network group as the page builds it.
  std::optional<ui::Element> network_group() {
    ui::ViewContext<Updater> cx(app, updater->downgrade(), window);
    return device::render_network_group(u(), cx);
  }
  // Answers the window's open question with its button `index`.
  void answer(std::size_t index) {
    auto d = window.render_dialog();
    ASSERT_TRUE(d.has_value());
    auto* b = ui::find_by_id(*d, d->id + "-button-" + std::to_string(index));
    ASSERT_TRUE(b);
    b->on_click();
    loop.drain();
  }
};

TEST_F(NetworkTest, EachConnectionReadsTheSettingsAndRestartNowBringsTheNewOnesBack) {
  auto dev = plug_device();
  make();
  connect_and_settle();
  EXPECT_EQ(count(dev, codes::GET_NETWORK_SETTINGS), 1u);
  EXPECT_EQ(u().network.device, u().locator);
  auto group = network_group();
  ASSERT_TRUE(group);
  ASSERT_TRUE(u().network.inputs.made());

  act([](Updater& self, Cx& cx) { device::choose_wifi_mode(self, cx, 1); });
  network_group();
  u().network.inputs.network_name->update([](ui::TextInputState& s, ui::Context<ui::TextInputState>&) { s.text = "Workshop"; });
  act([](Updater& self, Cx& cx) { device::save_network_settings(self, cx); });
  ASSERT_TRUE(wait_for([&] { return u().network.network_saved && !u().busy; }));
  EXPECT_EQ(count(dev, codes::SET_NETWORK_SETTINGS), 1u);
  EXPECT_TRUE(u().client.has_value());

  group = network_group();
  const auto* restart = ui::find_by_id(*group, "network-restart");
  ASSERT_TRUE(restart);
  restart->on_click();
  loop.drain();
  EXPECT_TRUE(connection_was<DeviceConnection::WaitingForRestart>());
  // The device restarts, comes back and is read again; the saved notice is gone.
  ASSERT_TRUE(eventually([&] { return dev.host->restarts() == 1; }));
  ASSERT_TRUE(wait_for([&] { return count(dev, codes::GET_NETWORK_SETTINGS) == 2 && !u().busy && u().connected(); }))
      << status_text();
  EXPECT_FALSE(u().network.network_saved);
  ASSERT_TRUE(u().network.settings);
  EXPECT_EQ(u().network.settings->network, "Workshop");
  EXPECT_EQ(device::network_mode_label(*u().network.settings), "On Workshop at 192.168.4.2");
}

TEST_F(NetworkTest, SwitchingDevicesNeverShowsTheFirstDevicesRecord) {
  auto a = plug_device(SimDevices::at({1}, kSerialA));
  auto b = plug_device(SimDevices::at({2}, kSerialB));
  a.with_state([](vi::DeviceRequests& s) { s.network.name = "Device-A"; });
  b.with_state([](vi::DeviceRequests& s) { s.network.name = "Device-B"; });
  // B's first read is refused, its second succeeds.
  b.with_state([](vi::DeviceRequests& s) { s.script(codes::GET_NETWORK_SETTINGS, vi::ScriptedAnswer::refuse(21)); });
  make();
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 2; }));
  const std::size_t index_a = u().found_devices[0].serial_number == kSerialA ? 0 : 1;
  act([&](Updater& self, Cx& cx) { self.select_device(index_a, cx); });
  ASSERT_TRUE(wait_for([&] { return u().network.settings && !u().busy; }));
  EXPECT_EQ(u().network.settings->name, "Device-A");

  for (int round = 0; round < 2; ++round) {
    act([&](Updater& self, Cx& cx) { self.select_device(1 - index_a, cx); });
    // While B connects and is read, and after: nothing of A.
    auto shown = [&] {
      auto g = network_group();
      return g && ui::contains_text(*g, "Device-A");
    };
    EXPECT_FALSE(u().network.settings && u().network.settings->name == "Device-A" && u().network.device == u().locator);
    ASSERT_TRUE(wait_for([&] { return u().connected() && !u().busy && count(b, codes::GET_NETWORK_SETTINGS) == std::size_t(round + 1); }));
    EXPECT_FALSE(shown());
    if (round == 0) {
      EXPECT_FALSE(u().network.settings);
      EXPECT_TRUE(u().network.message.has_value());
      act([&](Updater& self, Cx& cx) { self.select_device(index_a, cx); });
      ASSERT_TRUE(wait_for([&] { return u().network.settings && !u().busy && u().network.settings->name == "Device-A"; }));
    } else {
      ASSERT_TRUE(u().network.settings);
      EXPECT_EQ(u().network.settings->name, "Device-B");
    }
  }
}

TEST_F(NetworkTest, AnAcceptedEraseWaitsForTheDeviceAndReconnects) {
  auto dev = plug_device();
  make();
  connect_and_settle();
  act([](Updater& self, Cx& cx) { device::confirm_storage_erase(self, cx); });
  loop.drain();
  answer(0);  // "Erase"
  // The wait for its return may already be over: it is looked for in the record.
  ASSERT_TRUE(wait_for([&] { return connection_was<DeviceConnection::WaitingForRestart>(); }));
  std::vector<std::string> notes;
  for (const auto& n : window.state().read().notifications) notes.push_back(n.text);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "The vehicle interface is restarting to erase its storage."), notes.end());
  ASSERT_TRUE(eventually([&] { return dev.with_state([](vi::DeviceRequests& s) { return s.store.erases_done; }) == 1u; }));
  // Back after the restart, with its storage empty and its settings read again.
  ASSERT_TRUE(wait_for([&] { return u().connected() && !u().busy && count(dev, codes::GET_NETWORK_SETTINGS) == 2; }))
      << status_text();
}

TEST_F(NetworkTest, CodeSixteenAsksAgainInTheWindowAndCancelKeepsTheDevice) {
  auto dev = plug_device();
  dev.with_state([](vi::DeviceRequests& s) { s.store.recovery_pending = true; });
  make();
  connect_and_settle();
  act([](Updater& self, Cx& cx) { device::confirm_storage_erase(self, cx); });
  loop.drain();
  answer(0);
  ASSERT_TRUE(wait_for([&] { return window.render_dialog().has_value() && !u().busy; }));
  auto d = window.render_dialog();
  EXPECT_TRUE(ui::contains_text(*d, "The ECU may need a recovery flash"));
  answer(1);  // "Cancel"
  EXPECT_EQ(count(dev, codes::ERASE_STORAGE), 1u);
  EXPECT_TRUE(u().connected());
  EXPECT_TRUE(u().client.has_value());
}

}  // namespace
}  // namespace updater_test
