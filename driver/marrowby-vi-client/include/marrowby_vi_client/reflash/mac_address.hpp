#pragma once
// A board's MAC address and the device ID its firmware derives from it.
#include "marrowby_vi_client/uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_client::reflash {

struct MacAddress {
  std::array<std::uint8_t, 6> bytes{};
  bool operator==(const MacAddress&) const = default;
  // aa:bb:cc:dd:ee:ff
  std::string text() const;
};

// A USB serial number read as a MAC address: 12 hex digits, ":" and "-" ignored.
std::optional<MacAddress> parse_mac_serial(std::string_view serial);

// The version-5 (SHA-1) UUID of the six MAC bytes in `ns`: the ID the firmware reports as its
// USB serial number.
Uuid device_id(const Uuid& ns, const MacAddress& mac);

}  // namespace marrowby_vi_client::reflash
