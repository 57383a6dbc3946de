#pragma once
// Plugs a simulated vehicle interface into the simulated USB bus: a device with the vehicle
// interface's descriptors (vendor 0x303A, product 0x834E, one interface of class 0xFF/0x00/
// 0x00 with bulk OUT 0x01 and bulk IN 0x81). What the host writes reaches the device packet by
// packet; the device's frames wait in the IN endpoint until the host reads them, so bytes
// sent before the host opened the device are stale data it finds there. A restart leaves the
// bus and comes back after `restart_time`, re-enumerated under a new instance id.
//
//   auto device = SimulatedVehicleInterface::create(rt->executor());
//   auto host = VehicleInterfaceHost::plug(bus, device);
//   host->usb_device()->endpoint(0x81)->hold(true);  // transfer-level faults
//   host->unplug();                                  // the cable pulled mid-transfer
#include "testkit/usb_sim/sim_bus.hpp"

#include <testkit/vehicle_interface/simulated_vehicle_interface.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testkit::usb_sim {

struct VehicleInterfaceUsb {
  std::optional<std::string> serial_number = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  std::uint16_t bcd_device = 0x0300;
  std::uint16_t max_packet_size = 64;
  std::uint8_t bus_number = 1;
  std::vector<std::uint8_t> port_chain{1};
  std::chrono::milliseconds restart_time{20};  // off the bus during a restart
};

inline constexpr std::uint8_t VEHICLE_INTERFACE_OUT = 0x01;
inline constexpr std::uint8_t VEHICLE_INTERFACE_IN = 0x81;

// The descriptor tree of a vehicle interface.
DeviceInfo vehicle_interface_info(const VehicleInterfaceUsb& usb);

class VehicleInterfaceHost final : public vehicle_interface::DeviceHost,
                                   public std::enable_shared_from_this<VehicleInterfaceHost> {
 public:
  static std::shared_ptr<VehicleInterfaceHost> plug(std::shared_ptr<SimBus> bus,
                                                    std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device,
                                                    VehicleInterfaceUsb usb = {});
  ~VehicleInterfaceHost() override;

  std::shared_ptr<SimDevice> usb_device() const { return usb_; }
  // Pulls the cable: transfers in flight fail, the device forgets what it had queued.
  void unplug();
  // Plugs it back in (a new instance id), optionally on other ports.
  void plug_back(std::optional<std::vector<std::uint8_t>> port_chain = std::nullopt);
  std::size_t restarts() const { return restarts_.load(); }
  // From now on a restart leaves the bus and does not come back, as a board whose firmware
  // hangs as it starts.
  void set_hang_on_restart(bool on) { hang_on_restart_.store(on); }
  std::size_t boot_restarts() const { return boot_restarts_.load(); }

  // DeviceHost
  void send_to_host(vehicle_interface::Bytes bytes) override;
  // Leaves the bus and comes back running the firmware, re-enumerated.
  void restart() override;
  // Leaves the bus for the chip's boot mode, which this host does not serve: it stays away.
  void restart_into_boot() override;
  void drop_link() override;

 private:
  VehicleInterfaceHost(std::shared_ptr<SimBus> bus, std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device,
                       VehicleInterfaceUsb usb)
      : bus_(std::move(bus)), device_(device), config_(std::move(usb)) {}
  void come_back();

  std::shared_ptr<SimBus> bus_;
  std::weak_ptr<vehicle_interface::SimulatedVehicleInterface> device_;  // the device holds its host
  VehicleInterfaceUsb config_;
  std::shared_ptr<SimDevice> usb_;
  std::atomic<std::size_t> restarts_{0};
  std::atomic<std::size_t> boot_restarts_{0};
  std::atomic<bool> hang_on_restart_{false};
};

}  // namespace testkit::usb_sim
