/*
 * Pins down what the simulated bus promises to code that uses it: hotplug notices, packet and
 * transfer boundaries, failure on unplug, interface claims and cancellation. The tests plug in the
 * same two-endpoint bulk device, and those that move data or claim interfaces reach it through
 * open_both. They act on the device side through the endpoint controls and check what the host
 * side gets back.
 */
#include "testkit/usb_sim/sim_bus.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace testkit::usb_sim;
using namespace platform::usb;

namespace {

// Upper limit for waits that should succeed; checks that nothing arrives use 20 ms instead, since
// they run for their full time.
constexpr auto kWait = std::chrono::seconds(5);

DeviceInfo bulk_device() {
  return simple_device(0x1234, 0x5678, {{0, 0, 0xFF, 0, 0, {{0x01, 0x02, 64}, {0x81, 0x02, 64}}}});
}

// Members are destroyed in reverse order, so both endpoints close before the claim they were
// opened from is released.
struct Opened {
  std::shared_ptr<ClaimedInterface> iface;
  std::unique_ptr<BulkEndpoint> out, in;
};

Opened open_both(SimBus& bus, const DeviceInfo& info) {
  // The handle is released on return, so the claim and its endpoints have to keep working without
  // it.
  auto handle = bus.open(info).value();
  Opened o;
  o.iface = handle->claim_interface(0).value();
  o.out = o.iface->open_bulk_endpoint(0x01, Direction::Out).value();
  o.in = o.iface->open_bulk_endpoint(0x81, Direction::In).value();
  return o;
}

TEST(SimBus, ListsPluggedDevicesWithInstanceIdsAndReportsHotplugInOrder) {
  auto bus = SimBus::create();
  std::mutex m;
  std::vector<std::pair<HotplugNotice::Kind, std::uint32_t>> seen;
  // Declared after m and seen, so the watch is destroyed before the objects its callback refers
  // to.
  auto watch = bus->watch_hotplug([&](HotplugNotice n) {
    std::lock_guard lock(m);
    seen.emplace_back(n.kind, n.device.instance_id);
  });
  ASSERT_TRUE(watch);
  auto dev = bus->plug(bulk_device());
  auto first = dev->info().instance_id;
  EXPECT_EQ(first, linux_instance_id(1, dev->info().address));
  EXPECT_EQ(bus->list_devices().value().size(), 1u);
  bus->unplug(*dev);
  EXPECT_TRUE(bus->list_devices().value().empty());
  bus->replug(*dev, std::vector<std::uint8_t>{3, 1});
  // Coming back counts as a new arrival with a new instance id, even though dev is the same
  // object.
  EXPECT_NE(dev->info().instance_id, first);
  EXPECT_EQ(dev->info().port_chain, (std::vector<std::uint8_t>{3, 1}));
  // Notices may come later than the calls that cause them, so this polls for up to about a second
  // (500 times 2 ms). The inner scope frees the lock before sleeping, so the callback can append.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(m);
      if (seen.size() == 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::pair(HotplugNotice::Kind::Arrived, first));
  EXPECT_EQ(seen[1], std::pair(HotplugNotice::Kind::Left, first));
  EXPECT_EQ(seen[2].first, HotplugNotice::Kind::Arrived);
}

TEST(SimBus, InPacketsEndTransfersWithShortOrZeroLengthPackets) {
  auto bus = SimBus::create();
  auto dev = bus->plug(bulk_device());
  auto o = open_both(*bus, dev->info());
  // Both sends happen before any read is submitted, so the bus has to keep the packets until the
  // transfers arrive.
  dev->endpoint(0x81)->send(std::vector<std::uint8_t>(100, 7));  // 64 + 36
  dev->endpoint(0x81)->send(std::vector<std::uint8_t>(128, 8));  // 64 + 64 + zero-length
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(o.in->submit(std::vector<std::uint8_t>(512), 512));
  auto a = o.in->next_blocking(kWait);
  auto b = o.in->next_blocking(kWait);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->actual_length, 100u);
  // Both 64-byte packets are full and 128 bytes don't fill the 512-byte buffer, so it is the
  // zero-length packet that ends this transfer.
  EXPECT_EQ(b->actual_length, 128u);
  // Two sends use up two of the three reads; the third is still waiting for data.
  EXPECT_EQ(o.in->outstanding(), 1u);
}

TEST(SimBus, OutTransfersMakeDevicePacketsAndHeldOnesWaitUntilCompleted) {
  auto bus = SimBus::create();
  auto dev = bus->plug(bulk_device());
  auto o = open_both(*bus, dev->info());
  std::mutex m;
  std::vector<std::size_t> packets;
  dev->endpoint(0x01)->on_packet([&](std::vector<std::uint8_t> p) {
    std::lock_guard lock(m);
    packets.push_back(p.size());
  });
  dev->endpoint(0x01)->hold(true);
  ASSERT_TRUE(o.out->submit(std::vector<std::uint8_t>(128, 1), 128));
  ASSERT_TRUE(o.out->submit({}, 0));
  // While the endpoint is held, neither transfer completes; complete_next then lets one through,
  // and hold(false) releases the other.
  EXPECT_FALSE(o.out->next_blocking(std::chrono::milliseconds(20)));
  EXPECT_TRUE(dev->endpoint(0x01)->complete_next());
  ASSERT_TRUE(o.out->next_blocking(kWait));
  dev->endpoint(0x01)->hold(false);
  ASSERT_TRUE(o.out->next_blocking(kWait));
  EXPECT_EQ(dev->endpoint(0x01)->transfer_lengths(), (std::vector<std::size_t>{128, 0}));
  std::lock_guard lock(m);
  // The 128 bytes reach the callback whole, not as two 64-byte packets. The empty transfer is
  // recorded in transfer_lengths but gives the callback nothing.
  EXPECT_EQ(packets, (std::vector<std::size_t>{128}));
}

TEST(SimBus, UnplugFailsRunningTransfersAndLaterSubmits) {
  auto bus = SimBus::create();
  auto dev = bus->plug(bulk_device());
  auto o = open_both(*bus, dev->info());
  ASSERT_TRUE(o.in->submit(std::vector<std::uint8_t>(64), 64));
  bus->unplug(*dev);
  // The pending read has to come back as failed rather than hang, so a reader blocked on it wakes
  // up.
  auto r = o.in->next_blocking(kWait);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, TransferStatus::Failed);
  EXPECT_EQ(r->error->kind, Error::Kind::NoDevice);
  EXPECT_FALSE(o.in->submit(std::vector<std::uint8_t>(64), 64));
  bus->replug(*dev);
  EXPECT_FALSE(o.in->submit(std::vector<std::uint8_t>(64), 64)) << "an old handle stays dead after re-enumeration";
}

TEST(SimBus, AClaimHoldsTheInterfaceOnlyUntilTheDeviceLeavesTheBus) {
  auto bus = SimBus::create();
  auto dev = bus->plug(bulk_device());
  auto first = open_both(*bus, dev->info());
  // Opening a device whose interface is taken succeeds; it is the second claim that is refused.
  auto second = bus->open(dev->info()).value();
  auto refused = second->claim_interface(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Busy);
  // The device restarts while the first host still holds its claim: what comes back is a new
  // device to the system, free to claim, while the old claim is still to be let go.
  bus->unplug(*dev);
  bus->replug(*dev);
  // Uses info() read after the replug, because the instance id changes when the device returns.
  auto again = bus->open(dev->info()).value();
  auto claimed = again->claim_interface(0);
  EXPECT_TRUE(claimed) << "a claim on the device that left holds the one that came back";
  // The count covers the stale claim in first as well as the new one, so clearing first brings it
  // from 2 to 1.
  EXPECT_EQ(dev->claimed_interfaces(), 2u);
  first = {};
  EXPECT_EQ(dev->claimed_interfaces(), 1u);
}

TEST(SimBus, CancelledTransfersComeBackUnlessTheEndpointIgnoresCancels) {
  auto bus = SimBus::create();
  auto dev = bus->plug(bulk_device());
  auto o = open_both(*bus, dev->info());
  ASSERT_TRUE(o.in->submit(std::vector<std::uint8_t>(64), 64));
  o.in->cancel_all();
  // A cancelled transfer is still handed back through next_blocking, so the caller has to collect
  // it.
  auto r = o.in->next_blocking(kWait);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, TransferStatus::Cancelled);
  dev->endpoint(0x81)->ignore_cancel(true);
  ASSERT_TRUE(o.in->submit(std::vector<std::uint8_t>(64), 64));
  o.in->cancel_all();
  // With cancels ignored and no data sent, the transfer stays pending and the wait runs out.
  EXPECT_FALSE(o.in->next_blocking(std::chrono::milliseconds(20)));
}

}  // namespace
