// The network-settings record as a device might send it, and a change built from the same
// bytes: decoding must never read past the buffer, and a built change is always 193 bytes.
#include "marrowby_vi_client/protocol/system/network_settings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

using namespace marrowby_vi_client::protocol::system;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (auto s = decode_network_record(bytes)) {
    if (s->network_password && !s->network) std::abort();
    if (s->address.has_value() != (s->wifi_state == WifiState::Joined)) std::abort();
    (void)wifi_state_name(s->wifi_state);
    (void)wifi_mode_name(s->wifi_mode);
  }

  // Cut the same bytes into the texts of a change.
  if (size < 4) return 0;
  std::size_t a = data[0] % (size + 1), b = data[1] % (size + 1), c = data[2] % (size + 1);
  std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  NetworkChange change;
  if (data[3] & 1) change.name = FieldChange{FieldChange::Set{text.substr(0, a)}};
  if (data[3] & 2) change.name = FieldChange{FieldChange::Default{}};
  if (data[3] & 4) change.ap_password = FieldChange{FieldChange::Set{text.substr(0, b)}};
  if (data[3] & 8) change.wifi_mode = static_cast<WifiMode>(data[3] >> 6);
  if (data[3] & 16) change.join = NetworkJoin{text.substr(0, c), (data[3] & 32) ? std::optional<std::string>(text.substr(0, b)) : std::nullopt};
  auto built = build_network_change(change);
  if (built) {
    if (built->size() != NETWORK_CHANGE_SIZE || (*built)[1] > NETWORK_NAME_MAX || (*built)[31] > WIFI_PASSWORD_MAX ||
        (*built)[96] > SSID_MAX || (*built)[129] > WIFI_PASSWORD_MAX)
      std::abort();
  } else {
    (void)std::visit([](const auto& e) { return e.message() + e.log_form(); }, built.error());
  }
  return 0;
}
