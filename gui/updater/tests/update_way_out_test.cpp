// The Updater's ways out of a firmware run that cannot go on, through the real steps: a
// simulated board (the vehicle interface on the simulated USB bus, its boot mode served by the
// ROM-loader simulator on a pty) and the HTTPS fixture server as the release bucket. A run
// whose device never comes back ends with Retry and can be let go; a failure whose device left
// stays in view whichever event came first; and nothing is ever written to another device.
#include "board_fixture.hpp"
#include "firmware_image.hpp"
#include "marrowby_vi_client/reflash/boot_port.hpp"
#include "marrowby_vi_gui/updater/device_page.hpp"
#include "marrowby_vi_gui/updater/real_update_steps.hpp"
#include "marrowby_vi_releases/digest.hpp"
#include "updater_fixture.hpp"

namespace updater_test {
namespace {

namespace codes = vi::codes;
namespace usb = marrowby_vi_client::transport::usb;
using testkit::rom_loader::SimBoard;

struct WayOut : UpdaterTest {
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  platform::log::SubscriberHandle capture_handle = platform::log::add_subscriber(capture);
  std::shared_ptr<platform::serial::testing::FakePortLister> ports =
      std::make_shared<platform::serial::testing::FakePortLister>();
  std::shared_ptr<vi::SimulatedVehicleInterface> device;
  std::shared_ptr<SimBoard> board;
  std::vector<std::uint8_t> old_bootloader = testkit::rom_loader::make_bootloader_image(8224, 1);
  reflash::BootloaderImage bootloader =
      reflash::BootloaderImage::from_bytes(testkit::rom_loader::make_bootloader_image(22592, 2)).value();
  std::vector<std::uint8_t> image = firmware_image(8 * 3840, 1, 5, 0);

  std::size_t sent(std::uint16_t code) const { return device->request_count(code); }
  std::chrono::milliseconds reply_timeout = 1s;

  void SetUp() override {
    server.put("images/1.5.0.bin", std::string(image.begin(), image.end()), "application/octet-stream");
    server.put(kStable, fmt::format(
        R"({{"schemaVersion":3,"version":"1.5.0","protocolVersion":1,"hardwareRevision":3,"image":{{"href":"{}","sha256":"{}"}}}})",
        server.url("images/1.5.0.bin"), marrowby_vi_releases::sha256_hex(image)));
    device = vi::SimulatedVehicleInterface::create(rt->executor());
    vi::install_request_handlers(*device);
    device->with_state<vi::DeviceRequests>([&](vi::DeviceRequests& d) {
      d.protocol_version = 1;
      d.set_mac(kBoardMac);
      d.update.window = 4;
      d.update.finish_polls = 2;
      d.update.finish_wait_ms = 10;
      // It boots through an older bootloader, so the page knows the board's address.
      auto digest = testkit::rom_loader::booted_image_digest(old_bootloader).value();
      std::copy(digest.begin(), digest.end(), d.boot_images.begin());
    });
    board = SimBoard::plug(bus, device, ports, {kBoardMac, kTestNamespace, old_bootloader, 5ms});
    board->on_boot([weak = std::weak_ptr<vi::SimulatedVehicleInterface>(device)](const std::array<std::uint8_t, 32>& digest) {
      if (auto d = weak.lock()) {
        d->with_state<vi::DeviceRequests>([&](vi::DeviceRequests& m) { std::copy(digest.begin(), digest.end(), m.boot_images.begin()); });
      }
    });
  }

  // Makes the Updater with the real steps and connects to the board. Without `hotplug` the
  // test delivers the USB events itself, in the order it chooses.
  void start(bool hotplug = true) {
    auto e = env();
    e.ports = ports;
    e.carried_bootloader_digest = bootloader.sha256;
    e.config.open.reply_timeout = reply_timeout;
    e.config.restart_wait = 400ms;  // these tests are about its end
    if (!hotplug) {
      e.watch_hotplug = [] { return tl::expected<HotplugWatch, platform::usb::Error>(tl::unexpected(platform::usb::Error{})); };
    }
    RealStepsEnv steps;
    steps.wait.shortest_poll = 5ms;
    steps.wait.longest_poll = 20ms;
    steps.wait.deadline = 2s;
    steps.bootloader = bootloader;
    steps.reflash.runtime = rt.get();
    steps.reflash.ports = ports;
    steps.reflash.usb = usb.get();
    std::copy(kTestNamespace.begin(), kTestNamespace.end(), steps.reflash.device_id_namespace.bytes.begin());
    steps.reflash.config.boot_port_wait = 3s;
    steps.reflash.config.return_wait = 3s;
    steps.reflash.config.retry_interval = 10ms;
    steps.reflash.config.reply_timeout = 300ms;
    steps.reflash.config.flasher.reset_step = 1ms;
    steps.reflash.config.flasher.hard_reset_hold = 1ms;
    steps.reflash.config.flasher.sync_timeout = 50ms;
    steps.reflash.restart_timing.reply_wait = 300ms;
    e.steps = real_update_steps(std::move(steps));
    make(std::move(e));
    act([](Updater& u, Cx& cx) { u.connect(true, cx); });
    ASSERT_TRUE(wait_for([&] { return u().status.is<S::UpdateAvailable>() && u().connected() && !u().busy; }))
        << status_text();
  }

  void install() {
    auto plan = u().status.get_if<S::UpdateAvailable>()->releases;
    act([&](Updater& self, Cx& cx) { self.start_plan_step(plan, 0, cx); });
  }

  // Installs 1.5.0 on a board that hangs as it restarts, until the wait for it is over.
  void install_on_a_board_that_never_returns() {
    board->set_hang_on_restart(true);
    install();
    ASSERT_TRUE(wait_status<S::Failed>(15s)) << status_text();
  }

  ui::Element page() {
    ui::ViewContext<Updater> cx(app, updater->downgrade(), window);
    return render_device_page(u(), cx);
  }

  // Nothing of an update reached `other`.
  static void expect_nothing_written(const PluggedDevice& other) {
    EXPECT_EQ(other.device->request_count(codes::PREPARE_UPDATE), 0u);
    EXPECT_EQ(other.device->request_count(codes::WRITE_UPDATE_BLOCK), 0u);
    EXPECT_EQ(other.device->request_count(codes::FINALISE_UPDATE), 0u);
  }

  std::string kept_failure() const { return not_connected_message().value_or("(none)"); }
};

const char* const kNotBack =
    "The device has not come back from its restart into 1.5.0. Check that it is plugged in, then choose Retry.";

TEST_F(WayOut, ARunWhoseDeviceNeverReturnsEndsWithRetryAndAnotherDeviceCanBeChosen) {
  start();
  // Two more interfaces, plugged in while the board is connected.
  auto other = plug_device(SimDevices::at({7}, kSerialB));
  auto third = plug_device(SimDevices::at({8}, "0f8fad5b-d9cb-469f-a165-70867728950e"));
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 3; }));
  install_on_a_board_that_never_returns();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message, kNotBack);
  EXPECT_TRUE(u().connection.is<DeviceConnection::NotConnected>());
  EXPECT_TRUE(u().run_pending());
  EXPECT_EQ(capture->count("The device did not come back after its restart"), 1u);

  // The page offers Retry, Disconnect and the chooser with "All devices".
  auto tree = page();
  ASSERT_NE(find_by_id(tree, "retry"), nullptr);
  ASSERT_NE(find_by_id(tree, "disconnect"), nullptr);
  const auto* chooser = find_by_id(tree, "device");
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(chooser->enabled);

  // Retry looks for the run's board (its boot-mode port, then on USB) and for nothing else.
  act([](Updater& self, Cx& cx) { self.retry_device(cx); });
  ASSERT_TRUE(wait_for([&] {
    return capture->count("The device did not come back after its restart") == 2 && u().status.is<S::Failed>();
  })) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message, kNotBack);
  EXPECT_EQ(other.device->request_count(codes::GET_VERSIONS), 0u);
  EXPECT_EQ(third.device->request_count(codes::GET_VERSIONS), 0u);

  // Choosing the other device lets the run go, with a WARN; that device is only checked.
  std::size_t other_index = 0;
  for (std::size_t i = 0; i < u().found_devices.size(); ++i) {
    if (u().found_devices[i].serial_number == std::optional<std::string>(kSerialB)) other_index = i;
  }
  find_by_id(page(), "device")->on_select(static_cast<int>(other_index));
  ASSERT_TRUE(wait_for([&] { return u().connected() && !u().status.is<S::Checking>() && !u().busy; })) << status_text();
  EXPECT_EQ(u().connected()->usb.serial_number, std::optional<std::string>(kSerialB));
  EXPECT_FALSE(u().pending_update);
  auto abandoned = capture->first("Firmware update abandoned");
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(abandoned->level, platform::log::Level::Warn);
  EXPECT_EQ(platform::log::value_text(*abandoned->field("installing")), "1.5.0");
  EXPECT_TRUE(u().status.is<S::UpdateAvailable>()) << status_text();
  expect_nothing_written(other);
  EXPECT_TRUE(third.codes().empty());
}

TEST_F(WayOut, DisconnectLetsTheRunGoAndConnectThenFindsWhatIsPluggedIn) {
  start();
  install_on_a_board_that_never_returns();
  auto other = plug_device(SimDevices::at({7}, kSerialB));
  ASSERT_TRUE(wait_for([&] { return u().found_devices.size() == 1 && u().status.is<S::Failed>(); })) << status_text();
  // Its arrival was looked at for the run's device only.
  EXPECT_EQ(other.device->request_count(codes::GET_VERSIONS), 0u);

  find_by_id(page(), "disconnect")->on_click();
  loop.drain();
  EXPECT_FALSE(u().pending_update);
  EXPECT_TRUE(u().status.is<S::Idle>()) << status_text();
  EXPECT_EQ(not_connected_message(), std::nullopt);
  EXPECT_EQ(capture->count("Firmware update abandoned"), 1u);
  EXPECT_EQ(find_by_id(page(), "disconnect"), nullptr);

  find_by_id(page(), "connect")->on_click();
  ASSERT_TRUE(wait_for([&] { return u().connected() && !u().status.is<S::Checking>() && !u().busy; })) << status_text();
  EXPECT_EQ(u().connected()->usb.serial_number, std::optional<std::string>(kSerialB));
  EXPECT_TRUE(u().status.is<S::UpdateAvailable>()) << status_text();
  expect_nothing_written(other);
}

TEST_F(WayOut, RetryFindsTheBoardInItsBootModeAndTheRunGoesOnOnIt) {
  start();
  install_on_a_board_that_never_returns();
  const auto prepared = sent(codes::PREPARE_UPDATE);
  // The board sits in the chip's boot mode.
  board->set_hang_on_restart(false);
  board->restart_into_boot();
  ASSERT_TRUE(eventually([&] {
    auto port = reflash::find_boot_mode_port(*ports, reflash::MacAddress{kBoardMac});
    return port && *port;
  }));

  act([](Updater& self, Cx& cx) { self.retry_device(cx); });
  // Brought back through the bootloader road, the board is the run's device again: the
  // installed release is confirmed.
  ASSERT_TRUE(wait_for([&] { return capture->count("Device connected") == 2 && !u().status.is<S::Idle>(); }, 15s))
      << status_text() << "\n" << capture->dump();
  ASSERT_TRUE(wait_for([&] { return !u().run_pending() && !is_busy_status(u().status); }, 15s)) << status_text();
  EXPECT_EQ(capture->count("Bootloader updated"), 1u);
  EXPECT_EQ(capture->count("A firmware update didn't take"), 0u);
  EXPECT_EQ(capture->count("A firmware update didn't confirm"), 0u);
  EXPECT_EQ(sent(codes::PREPARE_UPDATE), prepared);
  auto flash = board->flash();
  EXPECT_TRUE(std::equal(bootloader.bytes->begin(), bootloader.bytes->end(), flash.begin()));
}

// The device leaves as its update fails: the step's end and the departure reach the Updater in
// either order, and the run ends the same way.
struct UnplugOrder : WayOut, ::testing::WithParamInterface<bool> {};

TEST_P(UnplugOrder, TheFailureStaysInViewAfterTheDepartureUntilTheDeviceReturns) {
  const bool departure_first = GetParam();
  // The third block is never answered, so the write waits there until the link drops.
  auto held = std::make_shared<std::atomic<bool>>(false);
  device->on(codes::WRITE_UPDATE_BLOCK, [held, n = std::make_shared<int>(0)](vi::SimulatedVehicleInterface& d,
                                                                             const vi::Request& r) {
    auto a = d.state<vi::DeviceRequests>().answer(r.code, r.body);
    if (++*n == 3) {
      held->store(true);
      return vi::Reply::none();
    }
    return vi::Reply::payload(std::move(*a.reply));
  });
  reply_timeout = 30s;
  start(/*hotplug=*/false);
  const UsbDevice record = u().connected()->usb;
  auto leave = [&] {
    act([&](Updater& self, Cx& cx) { self.on_hotplug_event(HotplugEvent{HotplugEvent::Left{record.instance_id}}, cx); });
  };
  install();
  ASSERT_TRUE(eventually([&] { return held->load(); })) << status_text();
  ASSERT_TRUE(wait_status<S::Writing>()) << status_text();
  if (departure_first) {
    leave();
    EXPECT_TRUE(u().status.is<S::Writing>());
    board->drop_link();
    ASSERT_TRUE(wait_for([&] { return !is_busy_status(u().status); })) << status_text();
  } else {
    board->drop_link();
    ASSERT_TRUE(wait_status<S::Failed>()) << status_text();
    EXPECT_EQ(u().status.get_if<S::Failed>()->message, "Update failed: The connection to the device closed");
    leave();
  }
  const std::string kept =
      "Update failed: The connection to the device closed. Plug it back in, then connect to try again.";
  EXPECT_EQ(kept_failure(), kept);
  EXPECT_TRUE(u().status.is<S::Idle>()) << status_text();
  EXPECT_FALSE(u().pending_update);
  auto tree = page();
  const auto* message = find_by_id(tree, "device-message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text, kept);
  EXPECT_NE(find_by_id(tree, "connect"), nullptr);

  // Another device's arrival leaves it; the device's own return clears it.
  UsbDevice stranger = record;
  stranger.serial_number = kSerialB;
  act([&](Updater& self, Cx& cx) { self.on_hotplug_event(HotplugEvent{HotplugEvent::Arrived{stranger}}, cx); });
  EXPECT_EQ(kept_failure(), kept);
  act([&](Updater& self, Cx& cx) { self.on_hotplug_event(HotplugEvent{HotplugEvent::Arrived{record}}, cx); });
  EXPECT_EQ(not_connected_message(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Orders, UnplugOrder, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DepartureFirst" : "ResultFirst"; });

TEST_F(WayOut, ABootloaderFailureWithAWordlessCauseEndsInItsSentence) {
  start();
  const auto mac = *u().connected()->mac_address;
  ports->fail_next(platform::serial::SerialError{platform::serial::SerialError::Kind::List, 0, ""}, 100000);
  act([&](Updater& self, Cx& cx) { self.start_bootloader_update(mac, cx); });
  ASSERT_TRUE(wait_status<S::Failed>(15s)) << status_text();
  EXPECT_EQ(u().status.get_if<S::Failed>()->message, "Bootloader update failed: Couldn't list the serial ports");
}

}  // namespace
}  // namespace updater_test
