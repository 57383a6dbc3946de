#include "marrowby_vi_client/transport/usb/usb_device.hpp"
#include "marrowby_vi_client/transport/usb/usb_error.hpp"
#include "marrowby_vi_client/uuid.hpp"

#include <gtest/gtest.h>

using namespace marrowby_vi_client;
using namespace marrowby_vi_client::transport::usb;

namespace {

UsbDevice device_on(std::string bus, std::vector<std::uint8_t> ports, std::optional<std::string> serial) {
  UsbDevice d;
  d.bus_id = std::move(bus);
  d.port_chain = std::move(ports);
  d.serial_number = std::move(serial);
  return d;
}

constexpr const char* kUuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(Uuid, ParsesEveryUsualFormInEitherCase) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", true},
      {"6ba7b8109dad11d180b400c04fd430c8", true},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", true},
      {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
      {"URN:UUID:6ba7b8109dad11d180b400c04fd430c8", true},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", false},
      {"6ba7b810-9dad-11d1-80b4_00c04fd430c8", false},
      {"6ba7b8109dad11d180b400c04fd430cg", false},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8", false},
      {"a0:b1:c2:d3:e4:f5", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto u = parse_uuid(c.text);
    EXPECT_EQ(u.has_value(), c.ok) << c.text;
    if (u) {
      EXPECT_EQ(u->hyphenated(), kUuid) << c.text;
    }
  }
  EXPECT_EQ(parse_uuid(kUuid)->simple(), "6ba7b8109dad11d180b400c04fd430c8");
}

TEST(UsbDeviceIdentity, KeysAndTextsFollowTheSerialNumberAndThePorts) {
  struct Case {
    std::string bus;
    std::vector<std::uint8_t> ports;
    std::optional<std::string> serial;
    std::string location;
    bool uuid_key;
    std::string text;
  };
  const Case cases[] = {
      {"2", {1, 4}, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "2-1.4", true,
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8 on port 2-1.4"},
      {"2", {1, 4}, "not-a-uuid", "2-1.4", false, "port 2-1.4"},
      {"2", {1, 4}, std::nullopt, "2-1.4", false, "port 2-1.4"},
      {"1", {2, 3}, "6ba7b8109dad11d180b400c04fd430c8", "1-2.3", true,
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8 on port 1-2.3"},
      {"1", {}, std::nullopt, "1-", false, "port 1-"},
  };
  for (const auto& c : cases) {
    auto d = device_on(c.bus, c.ports, c.serial);
    EXPECT_EQ(port_location_text(d), c.location);
    EXPECT_EQ(usb_device_text(d), c.text);
    auto key = usb_device_key(d);
    if (c.uuid_key) {
      EXPECT_EQ(key, DeviceKey::uuid(*parse_uuid(*c.serial)));
    } else {
      EXPECT_EQ(key, DeviceKey::location(c.location));
    }
    EXPECT_TRUE(matches_device_key(d, key));
  }
}

TEST(UsbDeviceIdentity, AUuidKeyFollowsTheDeviceToAnyPortAndALocationKeyStaysWithThePort) {
  auto before = device_on("1", {2}, kUuid);
  auto key = usb_device_key(before);
  EXPECT_TRUE(matches_device_key(device_on("3", {1, 1}, kUuid), key));
  EXPECT_FALSE(matches_device_key(device_on("1", {2}, std::nullopt), key)) << "same port, no UUID";
  EXPECT_FALSE(matches_device_key(device_on("1", {2}, "6ba7b810-9dad-11d1-80b4-00c04fd430c9"), key));

  auto plain = device_on("1", {2}, "ABC");
  auto loc = usb_device_key(plain);
  EXPECT_TRUE(matches_device_key(device_on("1", {2}, std::nullopt), loc));
  EXPECT_FALSE(matches_device_key(device_on("1", {3}, "ABC"), loc));
}

TEST(UsbErrorText, NamesTheDeviceOrTheLayersFailureWithItsCode) {
  auto d = device_on("2", {1, 4}, kUuid);
  EXPECT_EQ(UsbError::no_interface(d).message(),
            "6ba7b810-9dad-11d1-80b4-00c04fd430c8 on port 2-1.4 has no application interface");
  EXPECT_EQ(UsbError::no_interface(device_on("1", {2}, std::nullopt)).message(), "port 1-2 has no application interface");
  using platform::usb::Error;
  EXPECT_EQ(UsbError::usb(Error::make(Error::Kind::Access, "access denied", 5)).message(), "access denied (error 5)");
  EXPECT_EQ(UsbError::usb(Error::make(Error::Kind::Busy, "the interface is busy")).message(), "the interface is busy");
  EXPECT_EQ(UsbError::usb(Error::make(Error::Kind::Busy, "busy", 16)).log_form(), "Usb(Busy(\"busy\", 16))");
}

}  // namespace
