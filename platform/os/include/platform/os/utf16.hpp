#pragma once
// UTF-8 and UTF-16 conversions for the Windows facilities and the values they hand back
// (registry strings, names from certificates). Portable, so they are tested everywhere.
#include <optional>
#include <string>
#include <string_view>

namespace platform::os {

// The UTF-16 text as UTF-8, or none when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);
// The same, with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);
// UTF-8 as UTF-16; an invalid byte sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace platform::os
