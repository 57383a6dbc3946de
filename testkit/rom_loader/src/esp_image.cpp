/*
 * Builds synthetic bootloader images, judges whether flash holds one that would boot, and derives
 * serial numbers from a MAC address. The builder and the checker mirror each other: both start the
 * XOR checksum at 0xEF, run it over segment bytes only, put it in the last byte of a 16-byte
 * block, and hash everything up to and including it. A change to one has to be matched in the
 * other.
 */
#include "testkit/rom_loader/esp_image.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace testkit::rom_loader {

namespace {

constexpr std::size_t kHeader = 24;
constexpr std::size_t kSegmentHeader = 8;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> d{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

}  // namespace

std::vector<std::uint8_t> make_bootloader_image(std::size_t total, unsigned seed) {
  if (total < 32 + kHeader + 3 * kSegmentHeader + 16 || (total - 32) % 16 != 0) {
    throw std::invalid_argument("an image is a multiple of 16 bytes plus its digest");
  }
  const std::size_t body = total - 32;
  const std::size_t room = body - kHeader - 3 * kSegmentHeader - 1;  // less the checksum byte
  const std::size_t data = room / 4 * 4;
  // Two equal segments in whole 4-byte words, and a third that takes the remainder. For the
  // default 22592 bytes: body 22560, room 22511, data 22508, so the segments are 7500, 7500 and
  // 7508 bytes, followed by 3 padding bytes, the checksum and the digest.
  const std::size_t seg[3] = {data / 12 * 4, data / 12 * 4, data - 2 * (data / 12 * 4)};

  std::vector<std::uint8_t> img;
  img.push_back(0xE9);
  img.push_back(3);     // segments
  img.push_back(0x02);  // SPI mode
  img.push_back(0x20);  // flash size and frequency
  put32(img, 0x403C8000);  // entry
  img.push_back(0xEE);     // WP pin
  img.insert(img.end(), 3, 0);  // drive settings
  img.push_back(9);  // chip ID, little-endian u16: ESP32-S3
  img.push_back(0);
  img.push_back(0);  // minimum revision
  img.insert(img.end(), 4, 0);  // revision range
  img.insert(img.end(), 4, 0);  // reserved
  img.push_back(1);  // hash appended

  // The standard fixes this generator's sequence, so the same size and seed give the same image on
  // any platform.
  std::mt19937 rng(seed);
  std::uint8_t checksum = 0xEF;
  const std::uint32_t load[3] = {0x3FCE3800, 0x403C9700, 0x403CC700};
  for (int s = 0; s < 3; ++s) {
    put32(img, load[s]);
    put32(img, static_cast<std::uint32_t>(seg[s]));
    for (std::size_t i = 0; i < seg[s]; ++i) {
      auto b = static_cast<std::uint8_t>(rng());
      checksum ^= b;
      img.push_back(b);
    }
  }
  while ((img.size() + 1) % 16 != 0) img.push_back(0);
  img.push_back(checksum);
  auto digest = sha256(img);
  img.insert(img.end(), digest.begin(), digest.end());
  return img;
}

std::optional<std::array<std::uint8_t, 32>> booted_image_digest(std::span<const std::uint8_t> flash) {
  if (flash.size() < kHeader || flash[0] != 0xE9) return std::nullopt;
  const unsigned segments = flash[1];
  if (segments == 0 || segments > 16) return std::nullopt;
  std::size_t at = kHeader;
  std::uint8_t checksum = 0xEF;
  for (unsigned s = 0; s < segments; ++s) {
    if (at + kSegmentHeader > flash.size()) return std::nullopt;
    const std::size_t len = le32(flash, at + 4);
    at += kSegmentHeader;
    // Compared with what remains, which cannot underflow because the check above keeps `at` within
    // the flash.
    if (len > flash.size() - at) return std::nullopt;
    for (std::size_t i = 0; i < len; ++i) checksum ^= flash[at + i];
    at += len;
  }
  while ((at + 1) % 16 != 0) ++at;
  // The padding skipped above is outside the checksum but inside the digest.
  if (at >= flash.size() || flash[at] != checksum) return std::nullopt;
  ++at;
  if (flash[23] != 1 || at + 32 > flash.size()) return std::nullopt;
  auto digest = sha256(flash.subspan(0, at));
  if (!std::equal(digest.begin(), digest.end(), flash.begin() + static_cast<long>(at))) return std::nullopt;
  return digest;
}

std::string device_id_serial(const std::array<std::uint8_t, 16>& ns, const std::array<std::uint8_t, 6>& mac) {
  std::vector<std::uint8_t> name(ns.begin(), ns.end());
  name.insert(name.end(), mac.begin(), mac.end());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(name.data(), name.size(), md, &len, EVP_sha1(), nullptr);
  // Version and variant bits overwrite part of the hash: a byte 6 of 0xAB becomes 0x5B, and a byte
  // 8 of 0xFF becomes 0xBF. Only the first 16 of SHA-1's 20 bytes are printed.
  md[6] = static_cast<unsigned char>((md[6] & 0x0F) | 0x50);
  md[8] = static_cast<unsigned char>((md[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", md[i]);
  }
  return out;
}

}  // namespace testkit::rom_loader
