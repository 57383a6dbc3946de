#pragma once
// A simulated vehicle interface plugged into the simulated USB bus (the descriptors of
// usb_sim::VehicleInterfaceHost, which has no boot mode), with the road its board
// takes through the chip's boot mode: RestartIntoBoot takes it off the bus and, a moment later,
// lists the chip's USB Serial/JTAG port under its MAC address, served by the ROM-loader
// simulator over the board's flash; when the loader is left it comes back on the bus under its
// device ID, running through what the flash now holds (or stays away when that would not
// boot). Also the plain restart: off the bus and back.
#include "testkit/rom_loader/boot_mode.hpp"
#include "testkit/usb_sim/sim_bus.hpp"
#include "testkit/vehicle_interface/simulated_vehicle_interface.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testkit::rom_loader {

struct BoardConfig {
  std::array<std::uint8_t, 6> mac{};
  std::array<std::uint8_t, 16> device_id_namespace{};
  std::vector<std::uint8_t> bootloader;  // flash from offset 0
  std::chrono::milliseconds restart_time{20};  // off the bus, in either restart
};

class SimBoard final : public vehicle_interface::DeviceHost, public std::enable_shared_from_this<SimBoard> {
 public:
  using OnBoot = std::function<void(const std::array<std::uint8_t, 32>& booted_digest)>;

  // Plugs `device` into `bus` as a vehicle interface whose serial number is its device ID.
  static std::shared_ptr<SimBoard> plug(std::shared_ptr<usb_sim::SimBus> bus,
                                        std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device,
                                        std::shared_ptr<platform::serial::testing::FakePortLister> ports,
                                        BoardConfig config);
  ~SimBoard() override;

  // Called (on a simulator thread) each time the firmware starts after the boot mode, with the
  // digest of the bootloader it booted through: the value its boot-images reply reports.
  void on_boot(OnBoot f);

  BootMode& boot_mode() { return boot_; }
  std::shared_ptr<usb_sim::SimDevice> usb_device() const { return usb_; }
  std::vector<std::uint8_t> flash() const;
  const std::string& device_id() const { return device_id_; }
  int boot_entries() const { return boot_entries_.load(); }
  int restarts() const { return restarts_.load(); }
  // From now on a plain restart leaves the bus and does not come back, as a board whose
  // firmware hangs as it starts.
  void set_hang_on_restart(bool on) { hang_on_restart_.store(on); }

  // DeviceHost
  void send_to_host(vehicle_interface::Bytes bytes) override;
  void restart() override;
  void restart_into_boot() override;
  void drop_link() override;

 private:
  SimBoard(std::shared_ptr<usb_sim::SimBus> bus, std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device,
           std::shared_ptr<platform::serial::testing::FakePortLister> ports, BoardConfig config);
  void come_back();

  std::shared_ptr<usb_sim::SimBus> bus_;
  std::weak_ptr<vehicle_interface::SimulatedVehicleInterface> device_;
  BoardConfig config_;
  std::string device_id_;
  std::shared_ptr<usb_sim::SimDevice> usb_;
  BootMode boot_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> flash_;
  OnBoot on_boot_;
  std::atomic<int> boot_entries_{0};
  std::atomic<int> restarts_{0};
  std::atomic<bool> hang_on_restart_{false};
};

}  // namespace testkit::rom_loader
