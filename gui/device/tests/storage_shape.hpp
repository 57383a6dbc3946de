#pragma once
// A storage state of the shape the device identity carries (Usage, NoStore, Unavailable,
// Failed), and a usage record made from its three numbers, for the Storage group's tests.
#include <marrowby_vi_client/protocol/store/requests.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace device_test {

struct Storage {
  struct Usage {
    marrowby_vi_client::protocol::store::StoreUsage usage;
  };
  struct NoStore {};
  struct Unavailable {};
  struct Failed {
    std::string text;
  };
  std::variant<Usage, NoStore, Unavailable, Failed> value;
};

inline Storage usage(std::uint16_t files, std::uint64_t free, std::uint64_t total) {
  marrowby_vi_client::protocol::store::StoreUsage u;
  for (std::size_t i = 0; i < 8; ++i) {
    u.bytes[i] = static_cast<std::uint8_t>(total >> (8 * i));
    u.bytes[8 + i] = static_cast<std::uint8_t>(free >> (8 * i));
  }
  u.bytes[24] = static_cast<std::uint8_t>(files);
  u.bytes[25] = static_cast<std::uint8_t>(files >> 8);
  return Storage{Storage::Usage{u}};
}

}  // namespace device_test
