#include "testkit/rom_loader/esp_image.hpp"

#include <gtest/gtest.h>

using namespace testkit::rom_loader;

TEST(EspImage, ASyntheticBootloaderBootsAndReportsItsAppendedDigest) {
  auto img = make_bootloader_image(22592);
  ASSERT_EQ(img.size(), 22592u);
  EXPECT_EQ(img[0], 0xE9);
  EXPECT_EQ(img[1], 3);
  EXPECT_EQ(img[12], 9);
  auto digest = booted_image_digest(img);
  ASSERT_TRUE(digest);
  EXPECT_TRUE(std::equal(digest->begin(), digest->end(), img.end() - 32));

  // Followed by erased flash it still boots; a changed byte or erased flash does not.
  auto in_flash = img;
  in_flash.resize(64 * 1024, 0xFF);
  EXPECT_EQ(booted_image_digest(in_flash), digest);
  for (std::size_t at : {std::size_t{0}, std::size_t{100}, img.size() - 33, img.size() - 1}) {
    auto broken = img;
    broken[at] ^= 0x10;
    EXPECT_FALSE(booted_image_digest(broken)) << at;
  }
  EXPECT_FALSE(booted_image_digest(std::vector<std::uint8_t>(4096, 0xFF)));
  EXPECT_NE(make_bootloader_image(22592, 2), img);
}

TEST(EspImage, TheDeviceIdSerialIsTheVersion5UuidOfTheMac) {
  // The DNS namespace of RFC 9562 with the six bytes a0 b1 c2 d3 e4 f5 as the name.
  const std::array<std::uint8_t, 16> dns{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                         0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  EXPECT_EQ(device_id_serial(dns, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}), "de5faba4-59fe-5386-9610-0c5d91fcf848");
}
