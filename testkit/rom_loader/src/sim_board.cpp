/*
 * Puts a simulated device behind a board on a simulated USB bus, passing packets both ways and
 * taking the board off the bus and back when it restarts. Both restarts detach the device, unplug,
 * and leave the return to a function scheduled on the bus, which holds the board weakly and does
 * nothing once it is gone. mutex_ guards flash_ and on_boot_.
 */
#include "testkit/rom_loader/sim_board.hpp"

#include "testkit/rom_loader/esp_image.hpp"
#include "testkit/usb_sim/vehicle_interface_host.hpp"

namespace testkit::rom_loader {


SimBoard::SimBoard(std::shared_ptr<usb_sim::SimBus> bus,
                   std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device,
                   std::shared_ptr<platform::serial::testing::FakePortLister> ports, BoardConfig config)
    : bus_(std::move(bus)),
      device_(device),
      config_(std::move(config)),
      device_id_(device_id_serial(config_.device_id_namespace, config_.mac)),
      boot_(std::move(ports)),
      flash_(config_.bootloader) {}

std::shared_ptr<SimBoard> SimBoard::plug(std::shared_ptr<usb_sim::SimBus> bus,
                                         std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device,
                                         std::shared_ptr<platform::serial::testing::FakePortLister> ports,
                                         BoardConfig config) {
  std::shared_ptr<SimBoard> board(new SimBoard(bus, device, std::move(ports), std::move(config)));
  usb_sim::VehicleInterfaceUsb usb;
  usb.serial_number = board->device_id_;
  board->usb_ = bus->plug(usb_sim::vehicle_interface_info(usb));
  // The bus keeps every device it ever plugged, handlers included, so a shared_ptr captured here
  // would keep the simulated device alive as long as the bus.
  std::weak_ptr<vehicle_interface::SimulatedVehicleInterface> weak = device;
  board->usb_->endpoint(usb_sim::VEHICLE_INTERFACE_OUT)->on_packet([weak](std::vector<std::uint8_t> bytes) {
    if (auto d = weak.lock()) d->from_host(bytes);
  });
  // Comes last because send_to_host dereferences usb_, which has to be set before the device gets
  // the board.
  device->attach(board);
  return board;
}

SimBoard::~SimBoard() = default;

void SimBoard::on_boot(OnBoot f) {
  std::lock_guard lock(mutex_);
  on_boot_ = std::move(f);
}

std::vector<std::uint8_t> SimBoard::flash() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

void SimBoard::send_to_host(vehicle_interface::Bytes bytes) { usb_->endpoint(usb_sim::VEHICLE_INTERFACE_IN)->send(bytes); }

void SimBoard::restart() {
  if (auto d = device_.lock()) d->detach();
  bus_->unplug(*usb_);
  restarts_.fetch_add(1);
  // The restart is already counted, but with nothing scheduled the board stays unplugged.
  if (hang_on_restart_.load()) return;
  std::weak_ptr<SimBoard> weak = weak_from_this();
  bus_->schedule(std::chrono::steady_clock::now() + config_.restart_time, [weak] {
    if (auto self = weak.lock()) self->come_back();
  });
}

void SimBoard::come_back() {
  auto d = device_.lock();
  if (!d) return;
  bus_->replug(*usb_);
  d->attach(shared_from_this());
}

// restart_time passes twice, before boot_ is entered and again after a bootable image is written:
// at 100 ms the board is away for at least 200 ms.
void SimBoard::restart_into_boot() {
  if (auto d = device_.lock()) d->detach();
  bus_->unplug(*usb_);
  boot_entries_.fetch_add(1);
  std::weak_ptr<SimBoard> weak = weak_from_this();
  bus_->schedule(std::chrono::steady_clock::now() + config_.restart_time, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->boot_.enter(self->config_.mac, self->flash(), [weak](const std::vector<std::uint8_t>& written) {
      auto board = weak.lock();
      if (!board) return;
      // Copied under the lock and called after its release, so a handler can call flash() or
      // on_boot() without deadlocking on mutex_.
      OnBoot notify;
      {
        std::lock_guard lock(board->mutex_);
        // Replaces the whole content with at most the first 65,536 bytes: of 70,000 written, the
        // last 4,464 are dropped.
        board->flash_.assign(written.begin(), written.begin() + static_cast<long>(std::min<std::size_t>(written.size(), 64 * 1024)));
        notify = board->on_boot_;
      }
      // The ROM runs the bootloader in flash; an image that would not boot keeps the board away.
      auto digest = booted_image_digest(board->flash());
      if (!digest) return;
      if (notify) notify(*digest);
      board->bus_->schedule(std::chrono::steady_clock::now() + board->config_.restart_time, [weak] {
        if (auto b = weak.lock()) b->come_back();
      });
    });
  });
}

// Unlike restart(), counts nothing and schedules no return.
void SimBoard::drop_link() {
  if (auto d = device_.lock()) d->detach();
  bus_->unplug(*usb_);
}

}  // namespace testkit::rom_loader
