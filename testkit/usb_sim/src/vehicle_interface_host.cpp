/*
 * Joins a simulated device to the simulated USB bus: packets written to the OUT endpoint go to the
 * device, and its bytes leave through the IN endpoint. The device owns its host while the host
 * holds it weakly, which avoids an ownership cycle. A restart is an unplug followed by a scheduled
 * replug.
 */
#include "testkit/usb_sim/vehicle_interface_host.hpp"

namespace testkit::usb_sim {

DeviceInfo vehicle_interface_info(const VehicleInterfaceUsb& usb) {
  platform::usb::InterfaceDescriptor app{
      0, 0, 0xFF, 0x00, 0x00,
      {{VEHICLE_INTERFACE_OUT, 0x02, usb.max_packet_size}, {VEHICLE_INTERFACE_IN, 0x02, usb.max_packet_size}}};
  auto info = simple_device(0x303A, 0x834E, {app});
  info.serial_number = usb.serial_number;
  info.manufacturer_string = "Marrowby";
  info.product_string = "Vehicle Interface";
  info.bcd_device = usb.bcd_device;
  info.bus_number = usb.bus_number;
  info.bus_id = std::to_string(usb.bus_number);
  info.port_chain = usb.port_chain;
  return info;
}

std::shared_ptr<VehicleInterfaceHost> VehicleInterfaceHost::plug(
    std::shared_ptr<SimBus> bus, std::shared_ptr<vehicle_interface::SimulatedVehicleInterface> device,
    VehicleInterfaceUsb usb) {
  std::shared_ptr<VehicleInterfaceHost> host(new VehicleInterfaceHost(bus, device, usb));
  host->usb_ = bus->plug(vehicle_interface_info(usb));
  std::weak_ptr<vehicle_interface::SimulatedVehicleInterface> weak = device;
  // Captures the device weakly, so the endpoint's callback doesn't keep it alive; packets that
  // arrive after it is gone are ignored.
  host->usb_->endpoint(VEHICLE_INTERFACE_OUT)->on_packet([weak](std::vector<std::uint8_t> bytes) {
    if (auto d = weak.lock()) d->from_host(bytes);
  });
  // Attached last: stale bytes queued in the device go out at once through send_to_host, which
  // needs usb_ set.
  device->attach(host);
  return host;
}

VehicleInterfaceHost::~VehicleInterfaceHost() = default;

void VehicleInterfaceHost::send_to_host(vehicle_interface::Bytes bytes) {
  usb_->endpoint(VEHICLE_INTERFACE_IN)->send(bytes);
}

void VehicleInterfaceHost::unplug() {
  // Detached before leaving the bus, so replies still due are dropped.
  if (auto d = device_.lock()) d->detach();
  bus_->unplug(*usb_);
}

void VehicleInterfaceHost::plug_back(std::optional<std::vector<std::uint8_t>> port_chain) {
  auto d = device_.lock();
  bus_->replug(*usb_, std::move(port_chain));
  if (d) d->attach(shared_from_this());
}

void VehicleInterfaceHost::come_back() {
  if (!device_.lock()) return;
  plug_back();
}

void VehicleInterfaceHost::restart() {
  restarts_.fetch_add(1);
  unplug();
  // A hung restart is still counted and still leaves the bus, but no return is scheduled;
  // plug_back can bring the device back.
  if (hang_on_restart_.load()) return;
  std::weak_ptr<VehicleInterfaceHost> weak = weak_from_this();
  bus_->schedule(std::chrono::steady_clock::now() + config_.restart_time, [weak] {
    if (auto self = weak.lock()) self->come_back();
  });
}

// Schedules no return, unlike restart: the device stays off the bus until plug_back is called.
void VehicleInterfaceHost::restart_into_boot() {
  boot_restarts_.fetch_add(1);
  unplug();
}

void VehicleInterfaceHost::drop_link() { unplug(); }

}  // namespace testkit::usb_sim
