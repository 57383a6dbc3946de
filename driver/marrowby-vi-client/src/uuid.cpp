/*
 * Parses UUID text into 16 bytes and prints them back in lower case. parse_uuid strips one
 * optional wrapper, the urn:uuid: prefix or a pair of braces, and chooses the layout by the length
 * that is left. The bytes keep the order of the text, with no swapping of fields.
 */
#include "marrowby_vi_client/uuid.hpp"

#include "hex_digit.hpp"

namespace marrowby_vi_client {

namespace {
using detail::hex_digit_value;

// Only s is folded to lower case, so prefix must already be in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Expects 32 characters without hyphens or 36 with them, which keeps digit / 2 within the 16
// bytes.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphens) {
  Uuid u;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_digit_value(s[i]);
    if (v < 0) return std::nullopt;
    // The high half comes first: "a7" sets 0xA0, then 0xA0 | 7 gives 0xA7.
    u.bytes[digit / 2] = static_cast<std::uint8_t>(u.bytes[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return u;
}
}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (starts_with_ci(text, "urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  return std::nullopt;
}

std::string Uuid::simple() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string Uuid::hyphenated() const {
  std::string s = simple();
  return s.substr(0, 8) + '-' + s.substr(8, 4) + '-' + s.substr(12, 4) + '-' + s.substr(16, 4) + '-' + s.substr(20);
}

}  // namespace marrowby_vi_client
