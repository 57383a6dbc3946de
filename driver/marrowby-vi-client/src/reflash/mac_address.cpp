/*
 * Converts a board's MAC address between the forms the reflash needs: printed text, a USB serial
 * number, and the device ID that the running firmware is looked up by.
 */
#include "marrowby_vi_client/reflash/mac_address.hpp"

#include "../hex_digit.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace marrowby_vi_client::reflash {

namespace {
using marrowby_vi_client::detail::hex_digit_value;
}  // namespace

std::string MacAddress::text() const {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2], bytes[3],
                     bytes[4], bytes[5]);
}

// Takes 12 hex digits with colons or dashes anywhere between them; other characters, or too few or
// too many digits, give none.
std::optional<MacAddress> parse_mac_serial(std::string_view serial) {
  MacAddress mac;
  std::size_t digits = 0;
  for (char c : serial) {
    if (c == ':' || c == '-') continue;
    int v = hex_digit_value(c);
    if (v < 0) return std::nullopt;
    if (digits >= 12) return std::nullopt;
    auto& byte = mac.bytes[digits / 2];
    // An even digit sets the high half and an odd one adds the low half: a then 1 gives 0xA0, then
    // 0xA1.
    byte = static_cast<std::uint8_t>(digits % 2 == 0 ? v << 4 : byte | v);
    ++digits;
  }
  if (digits != 12) return std::nullopt;
  return mac;
}

Uuid device_id(const Uuid& ns, const MacAddress& mac) {
  // The 16 namespace bytes followed by the 6 MAC bytes.
  unsigned char input[22];
  std::copy(ns.bytes.begin(), ns.bytes.end(), input);
  std::copy(mac.bytes.begin(), mac.bytes.end(), input + 16);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input, sizeof input, md, &len, EVP_sha1(), nullptr);
  Uuid id;
  // SHA-1 gives 20 bytes, of which the first 16 are kept.
  std::copy(md, md + 16, id.bytes.begin());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x50);  // version 5
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC variant
  return id;
}

}  // namespace marrowby_vi_client::reflash
