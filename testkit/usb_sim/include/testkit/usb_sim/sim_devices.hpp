#pragma once
// Vehicle interfaces on the simulated USB bus, for the tests of what finds, opens and updates
// them: the bus, a runtime, the USB context over both, and each device plugged in with every
// request handler installed. The world keeps what it plugged for as long as it lives, as a
// device stays plugged in when the test lets go of its handle.
//
//   testkit::usb_sim::SimDevices world;
//   auto a = world.plug(SimDevices::at({1, 2}, "6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
//   a.with_state([](DeviceRequests& d) { d.version_minor = 5; });
//   world.stop();  // in TearDown: from here on nothing runs on the runtime
//
// Teardown: what a fixture hands to the code under test (its fake steps, handlers, servers)
// may be reached by a task on the runtime until the runtime stops. A fixture that owns such
// things drops the code under test, then calls stop() before its members go.
#include "testkit/usb_sim/sim_bus.hpp"
#include "testkit/usb_sim/vehicle_interface_host.hpp"

#include <platform/runtime/runtime.hpp>
#include <platform/runtime/testing/block_on.hpp>
#include <platform/usb/context.hpp>
#include <testkit/vehicle_interface/handlers/device_requests.hpp>
#include <testkit/vehicle_interface/simulated_vehicle_interface.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testkit::usb_sim {

struct PluggedDevice {
  std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device;
  std::shared_ptr<VehicleInterfaceHost> host;

  template <class F>
  auto with_state(F&& f) {
    return device->with_state<vehicle_interface::DeviceRequests>(std::forward<F>(f));
  }
  // The request codes the device saw, in order.
  std::vector<std::uint16_t> codes() const {
    std::vector<std::uint16_t> out;
    for (const auto& r : device->requests()) out.push_back(r.code);
    return out;
  }
};

class SimDevices {
 public:
  explicit SimDevices(unsigned io_threads = 2)
      : rt(platform::runtime::Runtime::start({.io_threads = io_threads}).value()),
        usb(std::make_shared<platform::usb::UsbContext>(bus, *rt)) {}
  SimDevices(const SimDevices&) = delete;
  SimDevices& operator=(const SimDevices&) = delete;
  ~SimDevices() { stop(); }

  // The bus outlives the runtime: the tasks the runtime ends at shutdown still release their
  // transfers on it. The context goes first, once stop() has ended every task that used it.
  std::shared_ptr<SimBus> bus = SimBus::create();
  std::unique_ptr<platform::runtime::Runtime> rt;
  std::shared_ptr<platform::usb::UsbContext> usb;

  // A vehicle interface with the simulated device's defaults (firmware 1.4.2, board 3).
  PluggedDevice plug(VehicleInterfaceUsb usb_config = {}) {
    PluggedDevice p;
    p.device = vehicle_interface::SimulatedVehicleInterface::create(rt->executor());
    vehicle_interface::install_request_handlers(*p.device);
    p.host = VehicleInterfaceHost::plug(bus, p.device, std::move(usb_config));
    std::lock_guard lock(plugged_mutex_);
    plugged_.push_back(p);  // the host holds its device weakly
    return p;
  }
  // Where a device is plugged in, and its serial number.
  static VehicleInterfaceUsb at(std::vector<std::uint8_t> ports, std::optional<std::string> serial) {
    VehicleInterfaceUsb u;
    u.port_chain = std::move(ports);
    u.serial_number = std::move(serial);
    return u;
  }

  // Runs `task` on the runtime and waits for it.
  template <class T>
  T run(asio::awaitable<T> task) {
    return platform::runtime::testing::block_on(*rt, std::move(task));
  }

  // Stops the runtime's threads (idempotent): a task not yet finished runs no further.
  void stop() { rt->shutdown(); }

 private:
  std::mutex plugged_mutex_;
  std::vector<PluggedDevice> plugged_;
};

}  // namespace testkit::usb_sim
