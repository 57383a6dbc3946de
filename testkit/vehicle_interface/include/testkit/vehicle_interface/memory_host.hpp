#pragma once
// Plugs a simulated vehicle interface into the device end of an in-memory link: what the client
// writes reaches the device, the device's frames reach the client's reader.
//
// A restart or a dropped link fails the client's next read (the device is gone from that link);
// the host counts restarts so tests can see them. Reconnecting after a restart is a new link.
#include "platform/runtime/runtime.hpp"
#include "testkit/link/memory_link.hpp"
#include "testkit/vehicle_interface/simulated_vehicle_interface.hpp"

#include <atomic>
#include <memory>

namespace testkit::vehicle_interface {

class MemoryHost final : public DeviceHost, public std::enable_shared_from_this<MemoryHost> {
 public:
  static std::shared_ptr<MemoryHost> attach(asio::any_io_executor executor,
                                            std::shared_ptr<SimulatedVehicleInterface> device,
                                            std::shared_ptr<link::DeviceEnd> end);
  ~MemoryHost() override;

  void send_to_host(Bytes bytes) override;
  void restart() override;
  void restart_into_boot() override;
  void drop_link() override;

  std::size_t restarts() const { return restarts_.load(); }
  std::size_t boot_restarts() const { return boot_restarts_.load(); }
  // Stops carrying the client's bytes to the device and unplugs it.
  void stop();

 private:
  MemoryHost(std::shared_ptr<SimulatedVehicleInterface> device, std::shared_ptr<link::DeviceEnd> end);
  std::weak_ptr<SimulatedVehicleInterface> device_;  // the device holds its host
  std::shared_ptr<link::DeviceEnd> end_;
  platform::runtime::JoinHandle<void> pump_;
  std::atomic<std::size_t> restarts_{0};
  std::atomic<std::size_t> boot_restarts_{0};
};

}  // namespace testkit::vehicle_interface
