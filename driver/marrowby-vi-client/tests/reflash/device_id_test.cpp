#include "marrowby_vi_client/reflash/mac_address.hpp"

#include <gtest/gtest.h>

using namespace marrowby_vi_client::reflash;
using marrowby_vi_client::parse_uuid;
using marrowby_vi_client::Uuid;

TEST(DeviceId, IsTheVersion5UuidOfTheMacBytesInTheNamespace) {
  const Uuid dns = *parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  const MacAddress mac{{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};
  Uuid id = device_id(dns, mac);
  // SHA-1 over the namespace's 16 bytes and the 6 MAC bytes, worked out independently.
  EXPECT_EQ(id.hyphenated(), "de5faba4-59fe-5386-9610-0c5d91fcf848");
  EXPECT_NE(device_id(dns, MacAddress{{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF6}}), id);
  EXPECT_NE(device_id(*parse_uuid("6ba7b811-9dad-11d1-80b4-00c04fd430c8"), mac), id);
}
