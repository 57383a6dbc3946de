#pragma once
// Vehicle interfaces on the simulated USB bus, each the simulated device with every request
// handler installed, and the waits of opening one shortened for tests.
#include "marrowby_vi_gui/device/open_device.hpp"

#include <platform/runtime/runtime.hpp>
#include <platform/runtime/testing/block_on.hpp>
#include <testkit/usb_sim/sim_bus.hpp>
#include <testkit/usb_sim/vehicle_interface_host.hpp>
#include <testkit/vehicle_interface/handlers/device_requests.hpp>
#include <testkit/vehicle_interface/simulated_vehicle_interface.hpp>

#include <memory>
#include <string>
#include <vector>

namespace device_test {

namespace vi = testkit::vehicle_interface;
using testkit::usb_sim::VehicleInterfaceHost;
using testkit::usb_sim::VehicleInterfaceUsb;

struct PluggedDevice {
  std::shared_ptr<vi::SimulatedVehicleInterface> device;
  std::shared_ptr<VehicleInterfaceHost> host;

  template <class F>
  auto with_state(F&& f) {
    return device->with_state<vi::DeviceRequests>(std::forward<F>(f));
  }
  // The request codes the device saw, in order.
  std::vector<std::uint16_t> codes() const {
    std::vector<std::uint16_t> out;
    for (const auto& r : device->requests()) out.push_back(r.code);
    return out;
  }
};

inline marrowby_vi_gui::device::OpenDeviceConfig quick_open_config() {
  marrowby_vi_gui::device::OpenDeviceConfig c;
  c.reply_timeout = std::chrono::milliseconds(2'000);
  c.usb_link.cancel_wait = std::chrono::milliseconds(200);
  c.usb_link.release_flush_wait = std::chrono::milliseconds(200);
  c.usb_link.flush_read_timeout = std::chrono::milliseconds(5);
  c.usb_link.flush_max_time = std::chrono::milliseconds(200);
  return c;
}

class SimDevices {
 public:
  // The bus outlives the runtime: the tasks the runtime ends at shutdown still release their
  // transfers on it.
  std::shared_ptr<testkit::usb_sim::SimBus> bus = testkit::usb_sim::SimBus::create();
  std::unique_ptr<platform::runtime::Runtime> rt = platform::runtime::Runtime::start({.io_threads = 2}).value();
  platform::usb::UsbContext usb{bus, *rt};

  // A vehicle interface with the simulated device's defaults (firmware 1.4.2, board 3), on
  // bus 1 at the given ports, with the given serial number.
  PluggedDevice plug(VehicleInterfaceUsb usb_config = {}) {
    PluggedDevice p;
    p.device = vi::SimulatedVehicleInterface::create(rt->executor());
    vi::install_request_handlers(*p.device);
    p.host = VehicleInterfaceHost::plug(bus, p.device, std::move(usb_config));
    return p;
  }
  static VehicleInterfaceUsb at(std::vector<std::uint8_t> ports, std::optional<std::string> serial) {
    VehicleInterfaceUsb u;
    u.port_chain = std::move(ports);
    u.serial_number = std::move(serial);
    return u;
  }

  marrowby_vi_gui::device::OpenDeviceEnv env(
      std::optional<std::array<std::uint8_t, 32>> carried_digest = std::nullopt) const {
    return marrowby_vi_gui::device::OpenDeviceEnv{&usb, carried_digest, quick_open_config()};
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return platform::runtime::testing::block_on(*rt, std::move(task));
  }
};

inline constexpr const char* kSerialA = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
inline constexpr const char* kSerialB = "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}";

}  // namespace device_test
