#include "marrowby_vi_client/reflash/mac_address.hpp"

#include <gtest/gtest.h>

using namespace marrowby_vi_client::reflash;

TEST(DeviceId, IsTheVersion5UuidOfTheMacBytesInTheNamespace) {
  const Uuid dns = *parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  const MacAddress mac{{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};
  Uuid id = device_id(dns, mac);
  EXPECT_EQ(id[6] >> 4, 5);
  EXPECT_EQ(id[8] & 0xC0, 0x80);
  EXPECT_EQ(device_id(dns, mac), id);
  EXPECT_NE(device_id(dns, MacAddress{{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF6}}), id);
  // SHA-1 over the namespace's 16 bytes and the 6 MAC bytes, worked out independently.
  EXPECT_EQ(uuid_text(id), "de5faba4-59fe-5386-9610-0c5d91fcf848");
}

TEST(DeviceId, ParsesTheHyphenatedAndThePlainFormsOnly) {
  const char* good[] = {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
                        "6ba7b8109dad11d180b400c04fd430c8"};
  for (auto g : good) EXPECT_EQ(uuid_text(parse_uuid(g).value()), "6ba7b810-9dad-11d1-80b4-00c04fd430c8") << g;
  const char* bad[] = {"", "A0:B1:C2:D3:E4:F5", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                       "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "6ba7b8109-dad-11d1-80b4-00c04fd430c8"};
  for (auto b : bad) EXPECT_FALSE(parse_uuid(b)) << b;
}
