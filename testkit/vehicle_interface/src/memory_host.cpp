/*
 * Connects a simulated device to an in-memory link. A spawned coroutine feeds incoming chunks to
 * the device, and the device sends bytes, restarts and unplugs back through this host to the
 * link's end.
 */
#include "testkit/vehicle_interface/memory_host.hpp"

namespace testkit::vehicle_interface {

namespace {
asio::awaitable<void> pump(std::shared_ptr<link::DeviceEnd> end, std::weak_ptr<SimulatedVehicleInterface> device) {
  for (;;) {
    auto recv = end->recv_chunk();
    auto chunk = co_await std::move(recv);
    if (!chunk) co_return;
    // Locked afresh for each chunk, so a pump waiting for input doesn't keep the device alive.
    auto d = device.lock();
    if (!d) co_return;
    d->from_host(*chunk);
  }
}
}  // namespace

MemoryHost::MemoryHost(std::shared_ptr<SimulatedVehicleInterface> device, std::shared_ptr<link::DeviceEnd> end)
    : device_(std::move(device)), end_(std::move(end)) {}

std::shared_ptr<MemoryHost> MemoryHost::attach(asio::any_io_executor executor,
                                               std::shared_ptr<SimulatedVehicleInterface> device,
                                               std::shared_ptr<link::DeviceEnd> end) {
  std::shared_ptr<MemoryHost> host(new MemoryHost(device, end));
  // Attached before the pump starts, so the reply to the first chunk already has a host to go to.
  device->attach(host);
  host->pump_ = platform::runtime::spawn(executor, pump(end, device));
  return host;
}

MemoryHost::~MemoryHost() { pump_.abort(); }

void MemoryHost::stop() {
  pump_.abort();
  // The device owns its host while this side holds a weak reference; detaching releases that
  // ownership.
  if (auto device = device_.lock()) device->detach();
}

void MemoryHost::send_to_host(Bytes bytes) { end_->send_bytes(std::move(bytes)); }

void MemoryHost::restart() {
  // Counted before the read fails, so code woken by the failure already sees the new count.
  restarts_.fetch_add(1);
  end_->fail_read("The device restarted");
}

void MemoryHost::restart_into_boot() {
  boot_restarts_.fetch_add(1);
  end_->fail_read("The device restarted into boot mode");
}

void MemoryHost::drop_link() { end_->fail_read("The device was unplugged"); }

}  // namespace testkit::vehicle_interface
