#pragma once
// The digest check of downloaded files against the SHA-256 text of their release record.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marrowby_vi_releases {

// SHA-256 of all of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// True when the bytes do not match the expected digest text: false when there is none,
// otherwise true unless the text has the digest's length and equals it ignoring ASCII case.
bool sha256_differs(std::optional<std::string_view> expected, std::span<const std::uint8_t> bytes);

}  // namespace marrowby_vi_releases
