#pragma once
// UUID texts: one permissive parser for every place a UUID is read (USB serial numbers,
// installation IDs): 32 hex digits plain or hyphenated 8-4-4-4-12, optionally in braces or
// after "urn:uuid:", in either case.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_client {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  std::string hyphenated() const;
  // 32 lower-case hex digits.
  std::string simple() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace marrowby_vi_client
