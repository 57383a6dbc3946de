#pragma once
// A board's boot mode as the PC sees it: the chip's USB Serial/JTAG port (0x303A:0x1001,
// the MAC address as its serial number) appears in a fillable port lister, served by a fresh
// ROM loader over the board's flash; when the loader is left for the firmware the port goes
// away and the owner hears what the flash now holds.
#include "platform/serial/testing/fake_port_lister.hpp"
#include "testkit/rom_loader/rom_loader_sim.hpp"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testkit::rom_loader {

class BootMode {
 public:
  using OnLeave = std::function<void(const std::vector<std::uint8_t>& flash)>;

  explicit BootMode(std::shared_ptr<platform::serial::testing::FakePortLister> ports);
  ~BootMode();

  // Starts the loader over `flash` and lists its port under `mac`. `on_leave` runs on the
  // loader's thread after the port has been taken off the list.
  void enter(const std::array<std::uint8_t, 6>& mac, std::vector<std::uint8_t> flash, OnLeave on_leave);
  // The board is unplugged in boot mode: the port goes without the loader being left.
  void unplug();

  bool active() const;
  std::string port_name() const;
  // The loader of the last boot mode (kept after it was left, for inspection); may be null.
  RomLoaderSim* loader() const;

  // Applied to the next loaders started.
  Timing timing;
  Faults faults;
  // Set to hold the port back: the board enters boot mode but its port is not listed.
  bool hide_port = false;

 private:
  std::shared_ptr<platform::serial::testing::FakePortLister> ports_;
  mutable std::mutex mutex_;
  std::unique_ptr<RomLoaderSim> sim_;
  std::string name_;
  bool active_ = false;
};

}  // namespace testkit::rom_loader
