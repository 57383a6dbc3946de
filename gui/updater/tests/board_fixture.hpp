#pragma once
// A whole simulated board for the bootloader step and the end-to-end runs: the vehicle
// interface (its request handlers installed) on the simulated USB bus, its boot mode served
// by the ROM-loader simulator on a pty, found through a fillable serial-port lister, and the
// reflash environment that reaches all of it with waits shortened for tests.
#include "marrowby_vi_client/reflash/reflash.hpp"
#include "marrowby_vi_client/transport/usb/open.hpp"
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/rom_loader/esp_image.hpp"
#include "testkit/rom_loader/sim_board.hpp"
#include "testkit/vehicle_interface/handlers/device_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace updater_test {

using namespace std::chrono_literals;
namespace reflash = marrowby_vi_client::reflash;

inline const std::array<std::uint8_t, 6> kBoardMac{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
// The project's test namespace of device IDs, shared with the simulated board.
inline const std::array<std::uint8_t, 16> kTestNamespace{0x3c, 0x1e, 0x5f, 0x0a, 0x6d, 0x42, 0x4b, 0x7e,
                                                         0x9a, 0x51, 0x2c, 0x88, 0xd4, 0x17, 0xe0, 0x63};

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct BoardFixture : ::testing::Test {
  // The bus outlives the runtime: tasks it ends at shutdown release their transfers on it.
  std::shared_ptr<testkit::usb_sim::SimBus> bus = testkit::usb_sim::SimBus::create();
  std::unique_ptr<platform::runtime::Runtime> runtime = platform::runtime::Runtime::start({.io_threads = 4}).value();
  platform::usb::UsbContext usb{bus, *runtime};
  std::shared_ptr<platform::serial::testing::FakePortLister> ports =
      std::make_shared<platform::serial::testing::FakePortLister>();
  std::shared_ptr<testkit::vehicle_interface::SimulatedVehicleInterface> device =
      testkit::vehicle_interface::SimulatedVehicleInterface::create(runtime->executor());
  std::shared_ptr<testkit::rom_loader::SimBoard> board;
  std::vector<std::uint8_t> old_bootloader = testkit::rom_loader::make_bootloader_image(8224, 1);
  reflash::BootloaderImage bootloader =
      reflash::BootloaderImage::from_bytes(testkit::rom_loader::make_bootloader_image(22592, 2)).value();
  reflash::ReflashEnv env;
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  platform::log::SubscriberHandle capture_handle = platform::log::add_subscriber(capture);

  void SetUp() override {
    testkit::vehicle_interface::install_request_handlers(*device);
    device->with_state<testkit::vehicle_interface::DeviceRequests>([&](testkit::vehicle_interface::DeviceRequests& d) {
      d.set_mac(kBoardMac);
      auto digest = testkit::rom_loader::booted_image_digest(old_bootloader).value();
      std::copy(digest.begin(), digest.end(), d.boot_images.begin());
    });
    board = testkit::rom_loader::SimBoard::plug(bus, device, ports, {kBoardMac, kTestNamespace, old_bootloader, 5ms});
    // The firmware, as it starts, reports the digest of the bootloader it booted through.
    // Weakly: the device holds the board, which holds this.
    board->on_boot([weak = std::weak_ptr<testkit::vehicle_interface::SimulatedVehicleInterface>(device)](
                       const std::array<std::uint8_t, 32>& digest) {
      if (auto d = weak.lock()) {
        d->with_state<testkit::vehicle_interface::DeviceRequests>(
            [&](testkit::vehicle_interface::DeviceRequests& m) { std::copy(digest.begin(), digest.end(), m.boot_images.begin()); });
      }
    });
    env.runtime = runtime.get();
    env.ports = ports;
    env.usb = &usb;
    std::copy(kTestNamespace.begin(), kTestNamespace.end(), env.device_id_namespace.bytes.begin());
    env.config.boot_port_wait = 3s;  // upper bounds only: generous under sanitizers and load
    env.config.return_wait = 3s;
    env.config.retry_interval = 10ms;
    env.config.reply_timeout = 300ms;
    env.config.flasher.reset_step = 1ms;
    env.config.flasher.hard_reset_hold = 1ms;
    env.config.flasher.sync_timeout = 50ms;
    env.restart_timing.reply_wait = 300ms;
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << capture->dump();
  }

  template <class T>
  T block_on(asio::awaitable<T> op) {
    return platform::runtime::testing::block_on(*runtime, std::move(op));
  }
  template <class F>
  auto model(F&& f) {
    return device->with_state<testkit::vehicle_interface::DeviceRequests>(std::forward<F>(f));
  }
  marrowby_vi_client::transport::Transport connect() {
    auto listed = block_on(marrowby_vi_client::transport::usb::list_usb_devices(usb)).value();
    EXPECT_EQ(listed.size(), 1u);
    return block_on(marrowby_vi_client::transport::usb::open_usb_transport(usb, listed.at(0))).value();
  }
};

}  // namespace updater_test
