/*
 * Checks the system lister on whatever machine runs the tests, so it asks only that listing
 * succeeds and names are filled, and checks the fake lister's add, fail, remove and call counting.
 */
#include "platform/serial/port_lister.hpp"
#include "platform/serial/testing/fake_port_lister.hpp"

#include <gtest/gtest.h>

using platform::serial::PortInfo;
using platform::serial::PortType;
using platform::serial::SerialError;
using platform::serial::testing::FakePortLister;

TEST(PortListing, TheSystemListingWorksHereEvenWithNoPorts) {
  auto ports = platform::serial::system_port_lister()->list_ports();
  ASSERT_TRUE(ports) << ports.error().log_form();
  for (auto& p : *ports) EXPECT_FALSE(p.name.empty());
}

TEST(PortListing, AFilledListerShowsItsPortsAndFailsWhenTold) {
  FakePortLister lister;
  lister.add_port(PortInfo::usb_port("/dev/ttyACM0", 0x303A, 0x1001, "A0:B1:C2:D3:E4:F5"));
  lister.add_port(PortInfo{"/dev/ttyS0", PortType::Native, std::nullopt});
  // Adding a name already listed replaces that entry in its place: two ports remain, and the first
  // now has serial "other".
  lister.add_port(PortInfo::usb_port("/dev/ttyACM0", 0x303A, 0x1001, "other"));

  auto ports = lister.list_ports();
  ASSERT_TRUE(ports);
  ASSERT_EQ(ports->size(), 2u);
  EXPECT_EQ((*ports)[0].usb->serial_number, "other");
  EXPECT_EQ((*ports)[1].type, PortType::Native);

  lister.fail_next(SerialError{SerialError::Kind::List, 0, "no access"});
  auto failed = lister.list_ports();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().log_form(), "List(no access)");
  // The failure was used up by one call.
  EXPECT_TRUE(lister.list_ports());

  lister.remove_port("/dev/ttyACM0");
  EXPECT_EQ(lister.list_ports()->size(), 1u);
  // The failed call counts too.
  EXPECT_EQ(lister.list_calls(), 4);
}
