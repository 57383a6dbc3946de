// The client's USB side against the simulated vehicle interface on the simulated bus.
#include "sim_fixture.hpp"

#include "marrowby_vi_client/protocol/exchange.hpp"

#include <platform/log/testing/capture.hpp>
#include <testkit/link/device_frame.hpp>
#include <thread>
#include <testkit/usb_sim/vehicle_interface_host.hpp>
#include <testkit/vehicle_interface/simulated_vehicle_interface.hpp>

using namespace usb_test;
namespace vi = testkit::vehicle_interface;
using testkit::usb_sim::VehicleInterfaceHost;

namespace {

constexpr std::uint16_t kEcho = vi::request_code(0, 1);
constexpr std::uint16_t kRestart = vi::request_code(0, 9);

class SimVehicleInterfaceTest : public SimUsb {
 protected:
  std::shared_ptr<vi::SimulatedVehicleInterface> device = vi::SimulatedVehicleInterface::create(rt->executor());

  void SetUp() override {
    device->on(kEcho, [](vi::SimulatedVehicleInterface&, const vi::Request& r) { return vi::Reply::ok(r.body); });
    device->on(kRestart, [](vi::SimulatedVehicleInterface&, const vi::Request&) {
      return vi::Reply::ok().then([](vi::SimulatedVehicleInterface& d) { d.restart(); });
    });
  }

  // Sends one request frame and reads until its reply frame is whole.
  std::optional<testkit::link::DeviceFrame> exchange(UsbLink& link, std::uint8_t id, std::uint16_t code,
                                                     std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8)};
    payload.insert(payload.end(), body.begin(), body.end());
    if (!run(link.writer->write(testkit::link::encode_device_frame(id, payload)))) return std::nullopt;
    testkit::link::DeviceFrameCutter cutter;
    for (;;) {
      if (auto f = cutter.next()) return f;
      auto chunk = run(link.reader->read());
      if (!chunk) return std::nullopt;
      cutter.push(*chunk);
    }
  }
};

TEST_F(SimVehicleInterfaceTest, ListOpenAndEchoARequestAfterStaleRepliesWereDrained) {
  device->queue_stale_bytes(testkit::link::encode_device_frame(99, std::vector<std::uint8_t>(300, 0xAB)));
  auto host = VehicleInterfaceHost::plug(bus, device);
  auto listed = run(list_usb_devices(usb)).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(usb_device_text(listed[0]), "6ba7b810-9dad-11d1-80b4-00c04fd430c8 on port 1-1");
  platform::log::testing::ScopedCapture cap;
  // The flush reads until a read brings nothing within its time-out: the stale bytes' read must
  // complete within it even when the bus thread is slow to run, so it is far above a completion.
  auto config = quick_config();
  config.flush_read_timeout = std::chrono::milliseconds(500);
  config.flush_max_time = std::chrono::seconds(5);
  auto link = run(open_usb_link(usb, listed[0], 0xFF, 0x00, 0x00, config));
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_GE(cap->count("Flush iteration completed!..."), 1u);

  auto reply = exchange(*link, 7, kEcho, {'h', 'i'});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->request_id(), 7);
  EXPECT_EQ(reply->payload, (std::vector<std::uint8_t>{0, 0, 'h', 'i'}));
  // A reply as long as a transfer and more travels whole.
  std::vector<std::uint8_t> big(5000, 0x33);
  auto long_reply = exchange(*link, 8, kEcho, big);
  ASSERT_TRUE(long_reply);
  EXPECT_EQ(long_reply->payload.size(), 5002u);
}

TEST_F(SimVehicleInterfaceTest, ARestartLeavesTheBusAndComesBackUnderANewInstanceIdMatchingItsKey) {
  auto host = VehicleInterfaceHost::plug(bus, device);
  auto before = run(list_usb_devices(usb)).value().at(0);
  auto key = usb_device_key(before);
  auto link = run(open_usb_link(usb, before, 0xFF, 0x00, 0x00, quick_config()));
  ASSERT_TRUE(link);
  ASSERT_TRUE(exchange(*link, 1, kRestart, {}));
  auto after_read = run(link->reader->read());
  EXPECT_FALSE(after_read) << "the device left the bus";
  link->reader.reset();
  link->writer.reset();
  ASSERT_TRUE(eventually([&] { return host->usb_device()->attached(); }));
  auto after = run(list_usb_devices(usb)).value().at(0);
  EXPECT_NE(after.instance_id, before.instance_id);
  EXPECT_TRUE(matches_device_key(after, key));
  auto again = run(open_usb_link(usb, after, 0xFF, 0x00, 0x00, quick_config()));
  ASSERT_TRUE(again);
  EXPECT_TRUE(exchange(*again, 2, kEcho, {1}));
  EXPECT_EQ(host->restarts(), 1u);
}

TEST_F(SimVehicleInterfaceTest, ABoardThatHangsOnRestartLeavesTheBusForGood) {
  auto host = VehicleInterfaceHost::plug(bus, device, {.restart_time = std::chrono::milliseconds(5)});
  host->set_hang_on_restart(true);
  auto link = run(open_usb_link(usb, run(list_usb_devices(usb)).value().at(0), 0xFF, 0x00, 0x00, quick_config()));
  ASSERT_TRUE(link);
  ASSERT_TRUE(exchange(*link, 1, kRestart, {}));
  link->reader.reset();
  link->writer.reset();
  ASSERT_TRUE(eventually([&] { return !host->usb_device()->attached(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // ten restart times
  EXPECT_FALSE(host->usb_device()->attached());
  EXPECT_TRUE(run(list_usb_devices(usb)).value().empty());
}

TEST_F(SimVehicleInterfaceTest, UnpluggedMidTransferTheReadFailsAndTheHalvesReleasePromptly) {
  auto host = VehicleInterfaceHost::plug(bus, device);
  auto listed = run(list_usb_devices(usb)).value();
  auto link = run(open_usb_link(usb, listed.at(0), 0xFF, 0x00, 0x00, quick_config()));
  ASSERT_TRUE(link);
  host->usb_device()->endpoint(0x01)->hold(true);
  ASSERT_TRUE(run(link->writer->write(std::vector<std::uint8_t>(100, 1))));
  auto read = rt->spawn(link->reader->read());
  host->unplug();
  auto r = read.join_blocking();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  platform::log::testing::ScopedCapture cap;
  link->writer.reset();
  link->reader.reset();
  EXPECT_EQ(cap->count("Cancelled USB transfers didn't come back"), 0u);
  EXPECT_EQ(host->usb_device()->claimed_interfaces(), 0u);
}

TEST_F(SimVehicleInterfaceTest, OpenUsbTransportRunsRequestsOverTheBusAndShutsDownCleanly) {
  device->queue_stale_bytes(testkit::link::encode_device_frame(3, std::vector<std::uint8_t>(64, 0xAB)));
  auto host = VehicleInterfaceHost::plug(bus, device);
  auto listed = run(list_usb_devices(usb)).value();
  ASSERT_EQ(listed.size(), 1u);
  auto transport = run(open_usb_transport(usb, listed[0], quick_config()));
  ASSERT_TRUE(transport) << transport.error().message();
  using marrowby_vi_client::protocol::protocol_transfer_vectored;
  using marrowby_vi_client::protocol::TransportError;
  for (std::uint8_t i = 0; i < 20; ++i) {
    auto reply = run([](marrowby_vi_client::transport::Transport& t, std::uint8_t n)
                         -> asio::awaitable<tl::expected<std::vector<std::uint8_t>, TransportError>> {
      std::vector<std::uint8_t> code{0x00, 0x01};
      std::vector<std::uint8_t> body(n * 200u, n);
      marrowby_vi_client::transport::ByteSlice slices[] = {code, body};
      auto op = protocol_transfer_vectored(t, slices);
      co_return co_await std::move(op);
    }(*transport, i));
    ASSERT_TRUE(reply) << reply.error().message();
    std::vector<std::uint8_t> expected{0, 0};
    expected.resize(2 + i * 200u, i);
    EXPECT_EQ(*reply, expected);
  }
  EXPECT_EQ(device->request_count(kEcho), 20u);
  run(marrowby_vi_client::transport::shutdown_transport(*transport));
  EXPECT_TRUE(eventually([&] { return host->usb_device()->claimed_interfaces() == 0; }));
}

TEST_F(SimVehicleInterfaceTest, OpeningADeviceWithoutTheApplicationInterfaceIsNoInterface) {
  auto info = testkit::usb_sim::vehicle_interface_info({});
  info.configurations[0].interfaces[0].class_code = 0x0A;
  auto dev = bus->plug(info);
  auto transport = run(open_usb_transport(usb, UsbDevice(dev->info())));
  ASSERT_FALSE(transport);
  EXPECT_TRUE(transport.error().is_no_interface());
}

}  // namespace
