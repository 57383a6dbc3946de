// USB descriptors as a device may report them and the endpoint choice of the open: any
// configurations, interfaces, alternate settings and endpoints (addresses, types, packet sizes
// of 0) on the simulated bus. The open ends in a link or an error, and releases everything.
#include "marrowby_vi_client/transport/usb/open.hpp"
#include "marrowby_vi_client/transport/usb/usb_device.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/usb_sim/sim_bus.hpp"

#include <cstdlib>

namespace usb = marrowby_vi_client::transport::usb;
using platform::usb::ConfigurationDescriptor;
using platform::usb::DeviceInfo;
using platform::usb::EndpointDescriptor;
using platform::usb::InterfaceDescriptor;

namespace {

// Shared by every input. The context is declared last because its initialiser uses the bus and the
// runtime, and so it is also destroyed first.
struct Env {
  std::unique_ptr<platform::runtime::Runtime> rt = platform::runtime::Runtime::start({.io_threads = 2}).value();
  std::shared_ptr<testkit::usb_sim::SimBus> bus = testkit::usb_sim::SimBus::create();
  platform::usb::UsbContext context{bus, *rt};
};

Env& env() {
  static Env e;
  return e;
}

class Bytes {
 public:
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  // Past the end it gives 0 forever, so a short input still builds a device; an empty one has no
  // configurations.
  std::uint8_t next() { return at_ < n_ ? d_[at_++] : 0; }
  bool empty() const { return at_ >= n_; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// Counts come from remainders, so there are at most 2 configurations with 3 interfaces of 3
// endpoints each, while numbers and values may repeat.
DeviceInfo device_from(Bytes& in) {
  DeviceInfo info = testkit::usb_sim::simple_device(usb::VEHICLE_INTERFACE_VENDOR_ID, usb::VEHICLE_INTERFACE_PRODUCT_ID, {});
  info.configurations.clear();
  info.bcd_device = static_cast<std::uint16_t>(in.next() | in.next() << 8);
  // Both this and the configuration values below lie in 0 to 3, so the active one may match no
  // configuration, one or both.
  info.active_configuration = in.next() % 4;
  const int configs = in.next() % 3;
  for (int c = 0; c < configs; ++c) {
    ConfigurationDescriptor config;
    config.value = in.next() % 4;
    const int interfaces = in.next() % 4;
    for (int i = 0; i < interfaces; ++i) {
      InterfaceDescriptor iface;
      iface.number = in.next() % 3;
      iface.alternate_setting = in.next() % 3;
      const std::uint8_t cls = in.next();
      // The low bits steer towards the 0xFF, 0x00, 0x00 the open is given: 0x07 yields exactly
      // that and reads no further bytes, while 0x01 takes subclass and protocol from the next two.
      iface.class_code = cls & 1 ? 0xFF : cls;
      iface.subclass = cls & 2 ? 0 : in.next();
      iface.protocol = cls & 4 ? 0 : in.next();
      const int endpoints = in.next() % 4;
      for (int e = 0; e < endpoints; ++e) {
        EndpointDescriptor ep;
        ep.address = in.next();
        ep.attributes = in.next();
        // The mask limits the size to 2047, with 0 possible.
        ep.max_packet_size = static_cast<std::uint16_t>(in.next() | (in.next() & 0x07) << 8);
        iface.endpoints.push_back(ep);
      }
      config.interfaces.push_back(std::move(iface));
    }
    info.configurations.push_back(std::move(config));
  }
  if (in.next() & 1) info.serial_number.reset();
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& e = env();
  Bytes in(data, size);
  auto info = device_from(in);
  (void)platform::usb::describe(info);
  auto dev = e.bus->plug(info);
  usb::UsbLinkConfig config;
  // Waits of a few milliseconds keep each input quick.
  config.cancel_wait = std::chrono::milliseconds(20);
  config.release_flush_wait = std::chrono::milliseconds(20);
  config.flush_read_timeout = std::chrono::milliseconds(1);
  config.flush_max_time = std::chrono::milliseconds(5);
  auto link = platform::runtime::testing::block_on(
      *e.rt, usb::open_usb_link(e.context, usb::UsbDevice(dev->info()), 0xFF, 0x00, 0x00, config));
  if (link) {
    // Only a bulk OUT and a bulk IN endpoint with a packet size are ever opened.
    link->reader.reset();
    link->writer.reset();
  } else {
    (void)(link.error().message() + link.error().log_form());
  }
  // The bus outlives this call, so a device left plugged in would still be there for the next
  // input.
  e.bus->unplug(*dev);
  return 0;
}
