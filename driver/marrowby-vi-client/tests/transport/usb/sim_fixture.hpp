#pragma once
// A runtime, a simulated bus and a USB context over it, with vehicle-interface descriptors.
#include "marrowby_vi_client/transport/usb/open.hpp"

#include <platform/runtime/runtime.hpp>
#include <platform/runtime/testing/block_on.hpp>
#include <testkit/usb_sim/sim_bus.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace usb_test {

using namespace marrowby_vi_client::transport::usb;
using platform::usb::EndpointDescriptor;
using platform::usb::InterfaceDescriptor;

inline constexpr std::uint8_t kBulk = 0x02;
inline constexpr std::uint8_t kInterrupt = 0x03;

inline InterfaceDescriptor app_interface(std::uint16_t mps = 64, std::uint8_t number = 0, std::uint8_t alt = 0) {
  return {number, alt, 0xFF, 0x00, 0x00, {{0x01, kBulk, mps}, {0x81, kBulk, mps}}};
}

inline platform::usb::DeviceInfo vehicle_interface(std::vector<InterfaceDescriptor> interfaces,
                                                   std::optional<std::string> serial = "6ba7b810-9dad-11d1-80b4-00c04fd430c8") {
  auto info = testkit::usb_sim::simple_device(VEHICLE_INTERFACE_VENDOR_ID, VEHICLE_INTERFACE_PRODUCT_ID, std::move(interfaces));
  info.serial_number = std::move(serial);
  info.bcd_device = 0x0300;
  info.product_string = "Vehicle Interface";
  info.manufacturer_string = "Marrowby";
  return info;
}

// Shortened waits; the counts stay as they are.
inline UsbLinkConfig quick_config() {
  UsbLinkConfig c;
  c.cancel_wait = std::chrono::milliseconds(200);
  c.release_flush_wait = std::chrono::milliseconds(200);
  c.flush_read_timeout = std::chrono::milliseconds(20);
  c.flush_max_time = std::chrono::milliseconds(500);
  return c;
}

class SimUsb : public ::testing::Test {
 protected:
  // The bus outlives the runtime: tasks it ends at shutdown release their transfers on it.
  std::shared_ptr<testkit::usb_sim::SimBus> bus = testkit::usb_sim::SimBus::create();
  std::unique_ptr<platform::runtime::Runtime> rt = platform::runtime::Runtime::start({.io_threads = 2}).value();
  platform::usb::UsbContext usb{bus, *rt};
  // The runtime's threads stop before the context goes: no task of a link reaches it after.
  ~SimUsb() override { rt->shutdown(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return platform::runtime::testing::block_on(*rt, std::move(task));
  }
  tl::expected<UsbLink, UsbError> open(const std::shared_ptr<testkit::usb_sim::SimDevice>& dev,
                                       UsbLinkConfig config = quick_config()) {
    return run(open_usb_link(usb, UsbDevice(dev->info()), 0xFF, 0x00, 0x00, config));
  }
  // Polls `done`, a state the blocking pool or the bus thread reaches and keeps; the bound only
  // ends a test that would otherwise hang.
  template <class F>
  static bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

}  // namespace usb_test
