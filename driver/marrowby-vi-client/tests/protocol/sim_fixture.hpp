#pragma once
// A transport over in-memory link halves to the simulated vehicle interface, with its request
// handlers installed.
#include "../transport/transport_fixture.hpp"

#include "testkit/vehicle_interface/handlers/device_requests.hpp"
#include "testkit/vehicle_interface/memory_host.hpp"

namespace protocol_test {

using namespace transport_test;
namespace sim = testkit::vehicle_interface;

struct SimFixture : TransportFixture {
  std::shared_ptr<sim::SimulatedVehicleInterface> device_sim = sim::SimulatedVehicleInterface::create(runtime->executor());
  std::shared_ptr<sim::MemoryHost> host;

  void SetUp() override {
    TransportFixture::SetUp();
    sim::install_request_handlers(*device_sim);
    host = sim::MemoryHost::attach(runtime->executor(), device_sim, device);
  }
  void TearDown() override {
    TransportFixture::TearDown();
    host->stop();
  }

  // Runs f on the device's state.
  template <class F>
  auto model(F&& f) {
    return device_sim->with_state<sim::DeviceRequests>(std::forward<F>(f));
  }
  std::size_t sent(std::uint16_t code) const { return device_sim->request_count(code); }
};

}  // namespace protocol_test
