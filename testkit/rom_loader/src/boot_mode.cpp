/*
 * Swaps a simulated ROM loader in and out behind a list of serial ports. Entering boot mode
 * retires the previous loader, starts a new one and lists its pty; the loader's own thread unlists
 * it again through the on_leave callback.
 */
#include "testkit/rom_loader/boot_mode.hpp"

#include <fmt/format.h>

namespace testkit::rom_loader {

BootMode::BootMode(std::shared_ptr<platform::serial::testing::FakePortLister> ports) : ports_(std::move(ports)) {}

BootMode::~BootMode() {
  // The loader is moved out under the lock but destroyed after its release: its destructor joins a
  // thread whose callback takes this same mutex, so joining with the lock held could deadlock.
  std::unique_ptr<RomLoaderSim> sim;
  {
    std::lock_guard lock(mutex_);
    sim = std::move(sim_);
  }
  if (sim) ports_->remove_port(sim->port_name());
}

void BootMode::enter(const std::array<std::uint8_t, 6>& mac, std::vector<std::uint8_t> flash, OnLeave on_leave) {
  std::unique_ptr<RomLoaderSim> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(sim_);
  }
  if (old) ports_->remove_port(old->port_name());
  old.reset();

  SimConfig config;
  config.initial_flash = std::move(flash);
  config.timing = timing;
  config.faults = faults;
  // The firmware restarts into the loader by setting "force download boot".
  config.forced_download = true;
  auto ports = ports_;
  // The pty's name is known only once start() returns, so the callback shares a string that is
  // filled in afterwards.
  auto name = std::make_shared<std::string>();
  auto* self = this;
  config.on_leave = [ports, name, self, on_leave = std::move(on_leave)](const std::vector<std::uint8_t>& written) {
    ports->remove_port(*name);
    {
      std::lock_guard lock(self->mutex_);
      self->active_ = false;
    }
    if (on_leave) on_leave(written);
  };
  auto sim = RomLoaderSim::start(std::move(config));
  *name = sim->port_name();
  const std::string serial = fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2],
                                         mac[3], mac[4], mac[5]);
  {
    std::lock_guard lock(mutex_);
    name_ = *name;
    active_ = true;
    sim_ = std::move(sim);
  }
  if (!hide_port) {
    auto port = platform::serial::PortInfo::usb_port(*name, 0x303A, 0x1001, serial);
    port.usb->manufacturer = "Espressif";
    port.usb->product = "USB JTAG/serial debug unit";
    ports_->add_port(std::move(port));
  }
}

void BootMode::unplug() {
  std::lock_guard lock(mutex_);
  // The name is empty until the first enter(). The loader object stays, so loader() still returns
  // it after an unplug.
  if (!name_.empty()) ports_->remove_port(name_);
  active_ = false;
}

bool BootMode::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::string BootMode::port_name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

RomLoaderSim* BootMode::loader() const {
  std::lock_guard lock(mutex_);
  return sim_.get();
}

}  // namespace testkit::rom_loader
