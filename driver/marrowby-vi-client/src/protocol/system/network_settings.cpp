#include "marrowby_vi_client/protocol/system/network_settings.hpp"

#include "../overloaded.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace marrowby_vi_client::protocol::system {

namespace {

using protocol::detail::Overloaded;

constexpr std::string_view CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t b = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i - 1 < n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      std::uint8_t c = s[i + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// A text field of the record: its length byte and its field; none when the length is above
// the field's width or the bytes aren't UTF-8.
std::optional<std::string> text_field(std::span<const std::uint8_t> record, std::size_t length_at, std::size_t width) {
  std::size_t length = record[length_at];
  if (length > width) return std::nullopt;
  auto bytes = record.subspan(length_at + 1, length);
  if (!valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// Like text_field, but an empty text is none too.
std::optional<std::string> optional_text(std::span<const std::uint8_t> record, std::size_t length_at, std::size_t width) {
  auto text = text_field(record, length_at, width);
  if (text && text->empty()) return std::nullopt;
  return text;
}

bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7E;
  });
}

std::optional<NetworkPasswordError> check_password(std::string_view password) {
  using E = NetworkPasswordError;
  if (!printable(password)) return E{E::NotPrintable{}};
  if (password.size() < WIFI_PASSWORD_MIN) return E{E::TooShort{password.size()}};
  if (password.size() > WIFI_PASSWORD_MAX) return E{E::TooLong{password.size()}};
  return std::nullopt;
}

void put_text(NetworkChangePayload& out, std::size_t length_at, std::string_view text) {
  out[length_at] = static_cast<std::uint8_t>(text.size());
  std::memcpy(out.data() + length_at + 1, text.data(), text.size());
}

}  // namespace

std::string wifi_mode_name(WifiMode mode) {
  switch (mode) {
    case WifiMode::AccessPoint: return "AccessPoint";
    case WifiMode::Station: return "Station";
  }
  return fmt::format("Unknown({})", static_cast<unsigned>(mode));
}

std::string wifi_state_name(WifiState state) {
  switch (state) {
    case WifiState::Off: return "Off";
    case WifiState::AccessPoint: return "AccessPoint";
    case WifiState::Joining: return "Joining";
    case WifiState::Joined: return "Joined";
    case WifiState::FellBack: return "FellBack";
  }
  return fmt::format("Unknown({})", static_cast<unsigned>(state));
}

std::optional<NetworkSettings> decode_network_record(std::span<const std::uint8_t> record) {
  if (record.size() < NETWORK_RECORD_SIZE) return std::nullopt;
  NetworkSettings s;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = static_cast<char>(record[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (CROCKFORD.find(c) == std::string_view::npos) return std::nullopt;
    s.code[i] = c;
  }
  s.name = text_field(record, 4, NETWORK_NAME_MAX).value_or(std::string());
  s.name_is_default = record[34] != 0;
  s.ap_password = optional_text(record, 35, WIFI_PASSWORD_MAX);
  s.ap_password_is_default = record[99] != 0;
  s.wifi_mode = static_cast<WifiMode>(record[100]);
  s.network = optional_text(record, 101, SSID_MAX);
  if (s.network) s.network_password = optional_text(record, 134, WIFI_PASSWORD_MAX);
  s.wifi_state = static_cast<WifiState>(record[198]);
  if (s.wifi_state == WifiState::Joined) s.address = std::array<std::uint8_t, 4>{record[199], record[200], record[201], record[202]};
  return s;
}

std::string NetworkNameError::message() const {
  return std::visit(Overloaded{
                        [](const Empty&) -> std::string { return "The name is empty"; },
                        [](const TooLong& v) { return fmt::format("The name is {} bytes, and a board's name is at most {}", v.length, NETWORK_NAME_MAX); },
                        [](const NotPrintable&) -> std::string { return "The name has a character that isn't printable ASCII"; },
                    },
                    value);
}

std::string NetworkNameError::log_form() const {
  return std::visit(Overloaded{
                        [](const Empty&) -> std::string { return "Empty"; },
                        [](const TooLong& v) { return fmt::format("TooLong({})", v.length); },
                        [](const NotPrintable&) -> std::string { return "NotPrintable"; },
                    },
                    value);
}

std::string NetworkPasswordError::message() const {
  return std::visit(Overloaded{
                        [](const TooShort& v) { return fmt::format("The password is {} characters, and Wi-Fi needs at least {}", v.length, WIFI_PASSWORD_MIN); },
                        [](const TooLong& v) { return fmt::format("The password is {} characters, and Wi-Fi takes at most {}", v.length, WIFI_PASSWORD_MAX); },
                        [](const NotPrintable&) -> std::string { return "The password has a character that isn't printable ASCII, as Wi-Fi needs"; },
                    },
                    value);
}

std::string NetworkPasswordError::log_form() const {
  return std::visit(Overloaded{
                        [](const TooShort& v) { return fmt::format("TooShort({})", v.length); },
                        [](const TooLong& v) { return fmt::format("TooLong({})", v.length); },
                        [](const NotPrintable&) -> std::string { return "NotPrintable"; },
                    },
                    value);
}

std::string NetworkSsidError::message() const {
  return std::visit(Overloaded{
                        [](const Empty&) -> std::string { return "The network's name is empty"; },
                        [](const TooLong& v) { return fmt::format("The network's name is {} bytes, and Wi-Fi takes at most {}", v.length, SSID_MAX); },
                    },
                    value);
}

std::string NetworkSsidError::log_form() const {
  return std::visit(Overloaded{
                        [](const Empty&) -> std::string { return "Empty"; },
                        [](const TooLong& v) { return fmt::format("TooLong({})", v.length); },
                    },
                    value);
}

tl::expected<NetworkChangePayload, NetworkChangeRefusal> build_network_change(const NetworkChange& change) {
  using namespace change_flags;
  NetworkChangePayload out{};
  std::uint8_t flags = 0;

  if (std::holds_alternative<FieldChange::Default>(change.name.value)) {
    flags |= DEFAULT_NAME;
  } else if (auto* set = std::get_if<FieldChange::Set>(&change.name.value)) {
    using E = NetworkNameError;
    if (!printable(set->text)) return tl::unexpected(NetworkChangeRefusal{E{E::NotPrintable{}}});
    if (set->text.empty()) return tl::unexpected(NetworkChangeRefusal{E{E::Empty{}}});
    if (set->text.size() > NETWORK_NAME_MAX) return tl::unexpected(NetworkChangeRefusal{E{E::TooLong{set->text.size()}}});
    put_text(out, 1, set->text);
    flags |= SET_NAME;
  }

  if (std::holds_alternative<FieldChange::Default>(change.ap_password.value)) {
    flags |= DEFAULT_AP_PASSWORD;
  } else if (auto* set = std::get_if<FieldChange::Set>(&change.ap_password.value)) {
    if (auto refused = check_password(set->text)) return tl::unexpected(NetworkChangeRefusal{*refused});
    put_text(out, 31, set->text);
    flags |= SET_AP_PASSWORD;
  }

  if (change.wifi_mode) {
    out[95] = static_cast<std::uint8_t>(*change.wifi_mode);
    flags |= SET_WIFI_MODE;
  }

  if (change.join) {
    using E = NetworkSsidError;
    const auto& ssid = change.join->network_name;
    if (ssid.empty()) return tl::unexpected(NetworkChangeRefusal{E{E::Empty{}}});
    if (ssid.size() > SSID_MAX) return tl::unexpected(NetworkChangeRefusal{E{E::TooLong{ssid.size()}}});
    const auto& password = change.join->network_password;
    bool has_password = password && !password->empty();
    if (has_password) {
      if (auto refused = check_password(*password)) return tl::unexpected(NetworkChangeRefusal{*refused});
    }
    put_text(out, 96, ssid);
    if (has_password) put_text(out, 129, *password);
    flags |= SET_NETWORK;
  }

  out[0] = flags;
  return out;
}

}  // namespace marrowby_vi_client::protocol::system
