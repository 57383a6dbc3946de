/*
 * Reads a UUID in any of its accepted spellings into 16 bytes and writes such bytes as lower-case
 * hyphenated text. parse_uuid picks the form by length, strips braces or prefix and leaves the
 * rest to digits().
 */
#include "uuid_text.hpp"

namespace marrowby_vi_gui::telemetry::detail {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::array<std::uint8_t, 16>> digits(std::string_view text, bool hyphens) {
  std::array<std::uint8_t, 16> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i counts characters and n counts hex digits; these four are the hyphen places of 8-4-4-4-12.
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    // The limit on n also keeps out[n / 2] inside the array.
    if (v < 0 || n >= 32) return std::nullopt;
    // The even digit fills the high half: "3f" stores 0x30 first, then adds 0x0f.
    out[n / 2] = static_cast<std::uint8_t>(out[n / 2] | (n % 2 == 0 ? v << 4 : v));
    ++n;
  }
  if (n != 32) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  if (text.size() == 32) return digits(text, false);
  if (text.size() == 36) return digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return digits(text.substr(1, 36), true);
  // 45 is the 9 characters of the prefix plus the 36 of the hyphenated form.
  if (text.size() == 45 && iequals(text.substr(0, 9), "urn:uuid:")) return digits(text.substr(9), true);
  return std::nullopt;
}

std::string hyphenated(const std::array<std::uint8_t, 16>& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[uuid[i] >> 4]);
    out.push_back(kHex[uuid[i] & 0xf]);
  }
  return out;
}

}  // namespace marrowby_vi_gui::telemetry::detail
