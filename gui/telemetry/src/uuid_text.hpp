#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_gui::telemetry::detail {

// 32 hex digits in either case: plain, hyphenated 8-4-4-4-12, hyphenated in braces, or
// hyphenated behind "urn:uuid:".
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);
std::string hyphenated(const std::array<std::uint8_t, 16>& uuid);

}  // namespace marrowby_vi_gui::telemetry::detail
