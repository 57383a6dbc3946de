/*
 * Checks on a simulated USB bus what a hotplug watch reports when a device comes, goes and comes
 * back.
 */
#include "marrowby_vi_client/transport/usb/hotplug.hpp"

#include "sim_fixture.hpp"

using namespace usb_test;

namespace {

using HotplugTest = SimUsb;

TEST_F(HotplugTest, ReportsArrivalsWithTheRecordAndDeparturesWithTheInstanceId) {
  // Created before the first plug, so that the plug counts as an arrival.
  auto watch = HotplugWatch::create(usb);
  ASSERT_TRUE(watch);
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto first_id = dev->info().instance_id;
  // Both changes happen before the first next(), so the watch has to queue its events in order.
  bus->unplug(*dev);
  bus->replug(*dev);
  auto a = run(watch->next());
  auto b = run(watch->next());
  auto c = run(watch->next());
  ASSERT_TRUE(a && b && c);
  auto* arrived = std::get_if<HotplugEvent::Arrived>(&a->value);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->device.instance_id, first_id);
  EXPECT_EQ(arrived->device.serial_number, dev->info().serial_number);
  auto* left = std::get_if<HotplugEvent::Left>(&b->value);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->instance_id, first_id);
  auto* back = std::get_if<HotplugEvent::Arrived>(&c->value);
  ASSERT_TRUE(back);
  // An instance id stands for one connection: the same device gets a new one when it returns.
  EXPECT_NE(back->device.instance_id, first_id);
}

}  // namespace
