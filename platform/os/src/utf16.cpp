/*
 * Converts between UTF-8 and UTF-16 and checks UTF-8. Each of the two decoders walks its input
 * once and leaves faults to a callback, which decides whether decoding goes on; the strict and
 * lossy functions differ in that callback. Surrogates and values above 0x10FFFF are stopped in the
 * decoders, so the encoding code does not test for them.
 */
#include "platform/os/utf16.hpp"

namespace platform::os {
namespace {

// Picks the shortest form: 0x20AC is below 0x10000 and gives E2 82 AC. The caller must not pass a
// surrogate or a value above 0x10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes, calling `bad()` for each unpaired surrogate; false when `bad` says stop.
template <class Bad>
bool decode(std::u16string_view text, std::string& out, Bad bad) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        append_utf8(out, c);
        // Passes over the low half, which would otherwise be reported as unpaired.
        ++i;
        continue;
      }
      if (!bad(out)) return false;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      if (!bad(out)) return false;
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text) {
  std::string out;
  if (!decode(text, out, [](std::string&) { return false; })) return std::nullopt;
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  decode(text, out, [](std::string& o) {
    append_utf8(o, 0xFFFD);
    return true;
  });
  return out;
}

namespace {

// Decodes UTF-8, calling `code(c)` per character and `bad()` per invalid byte (which it skips);
// false as soon as `bad` says stop.
template <class Code, class Bad>
bool decode_utf8(std::string_view text, Code code, Bad bad) {
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char b = byte(i);
    char32_t c = 0;
    std::size_t len = 0;
    if (b < 0x80) {
      c = b, len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, len = 4;
    }
    // A stray continuation byte, or a lead byte of F8 and above, leaves len at 0. The length check
    // must come before the loop, which reads len bytes.
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, such as C0 80 for 0, along with surrogates and values beyond
    // Unicode.
    if (ok && (c < min_for_len[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      if (!bad()) return false;
      // Steps one byte, not len, so a valid character right after a broken lead byte is still
      // found. C0 80 counts as two bad bytes.
      ++i;
      continue;
    }
    code(c);
    i += len;
  }
  return true;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  decode_utf8(
      text,
      [&](char32_t c) {
        if (c >= 0x10000) {
          // 0x1F600 leaves 0xF600: the top ten bits give D83D, the low ten DE00.
          c -= 0x10000;
          out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
          out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
          out.push_back(static_cast<char16_t>(c));
        }
      },
      [&] {
        out.push_back(u'\uFFFD');
        return true;
      });
  return out;
}

bool is_valid_utf8(std::string_view text) {
  return decode_utf8(text, [](char32_t) {}, [] { return false; });
}

}  // namespace platform::os
