// The simulated board's road through boot mode, driven by the flasher alone.
#include "marrowby_vi_client/reflash/boot_port.hpp"
#include "marrowby_vi_client/reflash/flash_over_serial.hpp"
#include "platform/runtime/runtime.hpp"
#include "testkit/rom_loader/esp_image.hpp"
#include "testkit/rom_loader/sim_board.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace marrowby_vi_client::reflash;
using namespace std::chrono_literals;

namespace {

// Polls `done`, a state the simulator reaches and keeps; the bound only ends a hung test.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

const std::array<std::uint8_t, 6> kMac{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
const std::array<std::uint8_t, 16> kNamespace{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                              0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

}  // namespace

TEST(BootRoad, RestartIntoBootListsThePortAndTheWrittenBootloaderComesBackOnUsb) {
  auto rt = std::move(*platform::runtime::Runtime::start({2, 2}));
  auto bus = testkit::usb_sim::SimBus::create();
  auto ports = std::make_shared<platform::serial::testing::FakePortLister>();
  auto device = testkit::vehicle_interface::SimulatedVehicleInterface::create(rt->executor());
  auto old = testkit::rom_loader::make_bootloader_image(8224, 1);
  auto board = testkit::rom_loader::SimBoard::plug(bus, device, ports, {kMac, kNamespace, old, 5ms});
  std::mutex m;
  std::optional<std::array<std::uint8_t, 32>> booted;
  board->on_boot([&](const std::array<std::uint8_t, 32>& d) {
    std::lock_guard lock(m);
    booted = d;
  });
  ASSERT_EQ(bus->list_devices()->size(), 1u);
  EXPECT_EQ(bus->list_devices()->front().serial_number, board->device_id());

  device->restart_into_boot();
  EXPECT_TRUE(bus->list_devices()->empty());
  const MacAddress mac{kMac};
  ASSERT_TRUE(eventually([&] { return pick_boot_mode_port(*ports->list_ports(), mac).has_value(); }));
  auto port = *pick_boot_mode_port(*ports->list_ports(), mac);
  EXPECT_EQ(board->boot_mode().loader()->flash(0, old.size()), old);

  auto fresh = testkit::rom_loader::make_bootloader_image(22592, 2);
  auto [tx, rx] = platform::runtime::unbounded_channel<ReflashProgress>();
  FlasherConfig config;
  config.reset_step = 1ms;
  auto [back, result] =
      flash_over_serial(port, std::make_shared<const std::vector<std::uint8_t>>(fresh), std::move(tx), *ports, config);
  ASSERT_TRUE(result) << result.error().log_form();

  ASSERT_TRUE(eventually([&] { return bus->list_devices()->size() == 1; }));
  EXPECT_EQ(bus->list_devices()->front().serial_number, board->device_id());
  EXPECT_TRUE(ports->list_ports()->empty());
  std::lock_guard lock(m);
  ASSERT_TRUE(booted);
  EXPECT_TRUE(std::equal(booted->begin(), booted->end(), fresh.end() - 32));
  EXPECT_EQ(board->boot_entries(), 1);
}
