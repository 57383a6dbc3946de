#include "sim_fixture.hpp"

#include <platform/log/testing/capture.hpp>

using namespace usb_test;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;

namespace {

using OpenTest = SimUsb;

TEST_F(OpenTest, ListsOnlyVehicleInterfacesAndAnEmptyBusIsAnEmptyList) {
  EXPECT_TRUE(run(list_usb_devices(usb)).value().empty());
  auto boot_mode = vehicle_interface({app_interface()});
  boot_mode.product_id = 0x1001;
  bus->plug(boot_mode);
  auto vi = bus->plug(vehicle_interface({app_interface()}));
  ScopedCapture cap;
  auto listed = run(list_usb_devices(usb)).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].instance_id, vi->info().instance_id);
  EXPECT_EQ(listed[0].bcd_device, 0x0300);
  EXPECT_EQ(listed[0].serial_number, vi->info().serial_number);
  std::size_t traces = 0;
  for (const auto& e : cap->events()) traces += e.message.rfind("USB Port Found: ", 0) == 0;
  EXPECT_EQ(traces, 2u);
}

TEST_F(OpenTest, AFailedListingIsLoggedAndReturned) {
  bus->fail_listing(platform::usb::Error::make(platform::usb::Error::Kind::Access, "access denied"));
  ScopedCapture cap;
  auto listed = run(list_usb_devices(usb));
  ASSERT_FALSE(listed);
  auto e = cap->first("Failed to list devices");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, platform::log::Level::Error);
  EXPECT_EQ(e->target, "marrowby_vi_client::transport::usb");
  EXPECT_EQ(text_field(*e, "e"), "access denied");
}

TEST_F(OpenTest, OpensClaimsAndLogsTheSteps) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  ScopedCapture cap;
  auto link = open(dev);
  ASSERT_TRUE(link) << link.error().message();
  auto found = cap->first("Found Usb device");
  ASSERT_TRUE(found);
  EXPECT_EQ(text_field(*found, "bus_id"), "1");
  EXPECT_EQ(text_field(*found, "serial_number"), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(text_field(*found, "product_string"), "Vehicle Interface");
  EXPECT_TRUE(cap->first("ep_out: 0x1, ep_in: 0x81"));
  EXPECT_TRUE(cap->first("USB device opened"));
  EXPECT_TRUE(cap->first("USB device claimed"));
  // Nothing was queued: one read that times out.
  EXPECT_EQ(cap->count("Flush iteration..."), 1u);
  EXPECT_EQ(cap->count("Timeout waiting for completion"), 1u);
  EXPECT_TRUE(cap->first("USB device flushed"));
  EXPECT_EQ(dev->claimed_interfaces(), 1u);
  link->reader.reset();
  EXPECT_EQ(dev->claimed_interfaces(), 1u) << "the writer still holds its share";
  link->writer.reset();
  EXPECT_EQ(dev->claimed_interfaces(), 0u);
  EXPECT_EQ(dev->open_handles(), 0u);
}

TEST_F(OpenTest, InterfacesWithoutTwoUsableEndpointsInTheActiveConfigurationAreNoApplicationInterface) {
  struct Case {
    const char* name;
    platform::usb::DeviceInfo info;
  };
  auto one_endpoint = vehicle_interface({{0, 0, 0xFF, 0, 0, {{0x01, kBulk, 64}}}});
  auto other_class = vehicle_interface({{0, 0, 0xFF, 0x01, 0, {{0x01, kBulk, 64}, {0x81, kBulk, 64}}}});
  auto second_configuration = vehicle_interface({{0, 0, 0x02, 0, 0, {}}});
  second_configuration.configurations.push_back({2, {app_interface()}});
  const Case cases[] = {{"one endpoint", one_endpoint}, {"other subclass", other_class},
                        {"only in another configuration", second_configuration}};
  for (const auto& c : cases) {
    auto dev = bus->plug(c.info);
    auto link = open(dev);
    ASSERT_FALSE(link) << c.name;
    EXPECT_TRUE(link.error().is_no_interface()) << c.name;
    EXPECT_EQ(link.error().message(),
              "6ba7b810-9dad-11d1-80b4-00c04fd430c8 on port 1-1 has no application interface")
        << c.name;
    EXPECT_TRUE(eventually([&] { return dev->open_handles() == 0; })) << c.name << ": released";
    bus->unplug(*dev);
  }
}

TEST_F(OpenTest, EndpointsThatAreNotBulkOutThenBulkInAreRefusedAndEverythingIsReleased) {
  struct Case {
    std::vector<EndpointDescriptor> endpoints;
    const char* error;
  };
  const Case cases[] = {
      {{{0x81, kBulk, 64}, {0x01, kBulk, 64}}, "incorrect endpoint direction"},
      {{{0x01, kBulk, 64}, {0x02, kBulk, 64}}, "incorrect endpoint direction"},
      {{{0x01, kInterrupt, 64}, {0x81, kBulk, 64}}, "incorrect endpoint type"},
      {{{0x01, kBulk, 64}, {0x81, kInterrupt, 64}}, "incorrect endpoint type"},
      {{{0x01, kBulk, 0}, {0x81, kBulk, 64}}, "endpoint 0x01 reports a maximum packet size of 0"},
      {{{0x01, kBulk, 64}, {0x81, kBulk, 0}}, "endpoint 0x81 reports a maximum packet size of 0"},
  };
  for (const auto& c : cases) {
    auto dev = bus->plug(vehicle_interface({{0, 0, 0xFF, 0, 0, c.endpoints}}));
    auto link = open(dev);
    ASSERT_FALSE(link) << c.error;
    EXPECT_FALSE(link.error().is_no_interface());
    EXPECT_EQ(link.error().message(), c.error);
    EXPECT_TRUE(eventually([&] { return dev->claimed_interfaces() == 0 && dev->open_handles() == 0; })) << c.error;
    bus->unplug(*dev);
  }
}

TEST_F(OpenTest, AMatchInAnotherAlternateSettingIsSelectedAfterTheClaim) {
  InterfaceDescriptor alt0{0, 0, 0x08, 0x06, 0x50, {{0x03, kBulk, 64}, {0x83, kBulk, 64}}};
  InterfaceDescriptor alt1{0, 1, 0xFF, 0x00, 0x00, {{0x02, kBulk, 64}, {0x82, kBulk, 64}}};
  auto dev = bus->plug(vehicle_interface({alt0, alt1}));
  auto link = open(dev);
  ASSERT_TRUE(link) << link.error().message();
  dev->endpoint(0x82)->send({1, 2, 3});
  auto got = run(link->reader->read());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(OpenTest, FailuresToOpenOrClaimAreTheLayersErrors) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  dev->fail_claim(platform::usb::Error::make(platform::usb::Error::Kind::Busy, "the interface is busy", 16));
  auto link = open(dev);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "the interface is busy (error 16)");
  EXPECT_TRUE(eventually([&] { return dev->open_handles() == 0; }));
  bus->unplug(*dev);
  link = open(dev);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "device disconnected");
}

TEST_F(OpenTest, StaleDataIsDrainedBeforeTheFirstRead) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  std::vector<std::uint8_t> stale(3000, 0xEE);
  dev->endpoint(0x81)->send(stale);
  // A loaded machine must not make the quiet-line wait end before the stale bytes come.
  auto config = quick_config();
  config.flush_read_timeout = std::chrono::milliseconds(500);
  config.flush_max_time = std::chrono::seconds(10);
  ScopedCapture cap;
  auto link = open(dev, config);
  ASSERT_TRUE(link);
  EXPECT_EQ(cap->count("Flush iteration completed!..."), 3u);  // 1024 + 1024 + 952
  EXPECT_EQ(cap->count("Timeout waiting for completion"), 1u);
  EXPECT_EQ(text_field(*cap->first("Flush iteration completed!..."), "n"), "1024");
  dev->endpoint(0x81)->send({0x42});
  auto got = run(link->reader->read());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<std::uint8_t>{0x42});
}

TEST_F(OpenTest, AChattyDeviceCannotHoldTheFlushBeyondItsBound) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  for (int i = 0; i < 40; ++i) dev->endpoint(0x81)->send({1, 2, 3});
  auto config = quick_config();
  config.flush_max_reads = 8;
  ScopedCapture cap;
  auto link = open(dev, config);
  ASSERT_TRUE(link);
  EXPECT_EQ(cap->count("Flush iteration..."), 8u);
  EXPECT_EQ(cap->count("Timeout waiting for completion"), 0u);
  EXPECT_TRUE(cap->first("USB device flushed"));
}

TEST_F(OpenTest, AReEnumeratedDeviceMatchesItsKeyUnderANewInstanceId) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto before = run(list_usb_devices(usb)).value().at(0);
  auto key = usb_device_key(before);
  bus->unplug(*dev);
  bus->replug(*dev, std::vector<std::uint8_t>{4, 2});
  auto after = run(list_usb_devices(usb)).value().at(0);
  EXPECT_NE(after.instance_id, before.instance_id);
  EXPECT_EQ(port_location_text(after), "1-4.2");
  EXPECT_TRUE(matches_device_key(after, key));
  EXPECT_TRUE(open(dev));
}

}  // namespace
