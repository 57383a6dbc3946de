#include "marrowby_vi_client/reflash/mac_address.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace marrowby_vi_client::reflash {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string MacAddress::text() const {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2], bytes[3],
                     bytes[4], bytes[5]);
}

std::optional<MacAddress> parse_mac_serial(std::string_view serial) {
  MacAddress mac;
  std::size_t digits = 0;
  for (char c : serial) {
    if (c == ':' || c == '-') continue;
    int v = hex_value(c);
    if (v < 0) return std::nullopt;
    if (digits >= 12) return std::nullopt;
    auto& byte = mac.bytes[digits / 2];
    byte = static_cast<std::uint8_t>(digits % 2 == 0 ? v << 4 : byte | v);
    ++digits;
  }
  if (digits != 12) return std::nullopt;
  return mac;
}

Uuid device_id(const Uuid& ns, const MacAddress& mac) {
  unsigned char input[22];
  std::copy(ns.begin(), ns.end(), input);
  std::copy(mac.bytes.begin(), mac.bytes.end(), input + 16);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input, sizeof input, md, &len, EVP_sha1(), nullptr);
  Uuid id{};
  std::copy(md, md + 16, id.begin());
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x50);  // version 5
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // RFC variant
  return id;
}

std::string uuid_text(const Uuid& id) {
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", id[i]);
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  Uuid id{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    auto& byte = id[digit / 2];
    byte = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : byte | v);
    ++digit;
  }
  return id;
}

}  // namespace marrowby_vi_client::reflash
