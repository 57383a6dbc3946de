#pragma once
// A whole simulated board for the tests of the bootloader reflash and of the update road
// through it: the vehicle interface (its request handlers installed, its MAC set, reporting
// the bootloader it booted through) plugged into a world's simulated USB bus, its boot mode
// served by the ROM-loader simulator on a pty, found through a fillable serial-port lister,
// and the reflash environment that reaches all of it with waits shortened for tests.
//
//   testkit::usb_sim::SimDevices world(4);
//   testkit::rom_loader::SimulatedBoard b(world);
//   auto done = world.run(reflash_bootloader(b.connect(), b.bootloader, std::move(tx), b.env));
//   EXPECT_TRUE(std::equal(b.bootloader.bytes->begin(), b.bootloader.bytes->end(), b.board->flash().begin()));
//
// The board and its device live as long as this; stop the world's runtime before it goes.
#include "testkit/rom_loader/esp_image.hpp"
#include "testkit/rom_loader/sim_board.hpp"
#include "testkit/usb_sim/sim_devices.hpp"

#include <marrowby_vi_client/reflash/reflash.hpp>
#include <marrowby_vi_client/transport/usb/open.hpp>
#include <platform/serial/testing/fake_port_lister.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace testkit::rom_loader {

inline constexpr std::array<std::uint8_t, 6> kBoardMac{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
// The project's test namespace of device IDs, shared with the simulated board.
inline constexpr std::array<std::uint8_t, 16> kTestNamespace{0x3c, 0x1e, 0x5f, 0x0a, 0x6d, 0x42, 0x4b, 0x7e,
                                                             0x9a, 0x51, 0x2c, 0x88, 0xd4, 0x17, 0xe0, 0x63};

class SimulatedBoard {
  usb_sim::SimDevices& world_;  // first: the members below are made from it

 public:
  explicit SimulatedBoard(usb_sim::SimDevices& world) : world_(world) {
    vehicle_interface::install_request_handlers(*device);
    device->with_state<vehicle_interface::DeviceRequests>([&](vehicle_interface::DeviceRequests& d) {
      d.set_mac(kBoardMac);
      auto digest = booted_image_digest(old_bootloader).value();
      std::copy(digest.begin(), digest.end(), d.boot_images.begin());
    });
    board = SimBoard::plug(world.bus, device, ports, {kBoardMac, kTestNamespace, old_bootloader, std::chrono::milliseconds(5)});
    board->on_boot(report_booted());

    env.runtime = world.rt.get();
    env.ports = ports;
    env.usb = world.usb.get();
    std::copy(kTestNamespace.begin(), kTestNamespace.end(), env.device_id_namespace.bytes.begin());
    env.config.boot_port_wait = std::chrono::seconds(10);  // upper bounds only: generous under sanitizers and load
    env.config.return_wait = std::chrono::seconds(10);
    env.config.retry_interval = std::chrono::milliseconds(10);
    env.config.reply_timeout = std::chrono::milliseconds(300);
    env.config.flasher.reset_step = std::chrono::milliseconds(1);
    env.config.flasher.hard_reset_hold = std::chrono::milliseconds(1);
    env.config.flasher.sync_timeout = std::chrono::milliseconds(50);
    env.restart_timing.reply_wait = std::chrono::milliseconds(300);
  }
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;

  std::shared_ptr<platform::serial::testing::FakePortLister> ports =
      std::make_shared<platform::serial::testing::FakePortLister>();
  std::vector<std::uint8_t> old_bootloader = make_bootloader_image(8224, 1);  // what the flash holds at first
  marrowby_vi_client::reflash::BootloaderImage bootloader =  // the one to write
      marrowby_vi_client::reflash::BootloaderImage::from_bytes(make_bootloader_image(22592, 2)).value();
  std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device =
      vehicle_interface::SimulatedVehicleInterface::create(world_.rt->executor());
  std::shared_ptr<SimBoard> board;
  marrowby_vi_client::reflash::ReflashEnv env;

  // The firmware, as it starts, reports the digest of the bootloader it booted through.
  // Weakly: the device holds the board, which holds this.
  SimBoard::OnBoot report_booted() const {
    return [weak = std::weak_ptr<vehicle_interface::SimulatedVehicleInterface>(device)](
               const std::array<std::uint8_t, 32>& digest) {
      if (auto d = weak.lock()) {
        d->with_state<vehicle_interface::DeviceRequests>(
            [&](vehicle_interface::DeviceRequests& m) { std::copy(digest.begin(), digest.end(), m.boot_images.begin()); });
      }
    };
  }

  template <class F>
  auto model(F&& f) {
    return device->with_state<vehicle_interface::DeviceRequests>(std::forward<F>(f));
  }

  // Opens the board's vehicle interface, the one device on the bus.
  marrowby_vi_client::transport::Transport connect() {
    namespace usb = marrowby_vi_client::transport::usb;
    auto listed = world_.run(usb::list_usb_devices(*world_.usb)).value();
    if (listed.size() != 1) throw std::runtime_error("the board is not the one device on the bus");
    return world_.run(usb::open_usb_transport(*world_.usb, listed.at(0))).value();
  }
};

}  // namespace testkit::rom_loader
