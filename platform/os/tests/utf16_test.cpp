/*
 * Checks the UTF-16 and UTF-8 conversions against fixed sequences. A table runs each UTF-16 input
 * through the strict and the lossy decoder, which agree on well-formed input and differ where a
 * surrogate is unpaired. The other direction replaces bad bytes, while is_valid_utf8 only judges
 * them.
 */
#include "platform/os/utf16.hpp"

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(Utf16, StrictDecodingRefusesUnpairedSurrogatesOnly) {
  struct Case {
    std::u16string in;
    std::optional<std::string> strict;
    std::string lossy;
  };
  // In the last row the first 0xD800 has no partner and becomes one U+FFFD, while the second pairs
  // with 0xDC00 to give U+10000.
  const Case cases[] = {
      {u"", "", ""},
      {u"1.2.3", "1.2.3", "1.2.3"},
      {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
      {std::u16string{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {std::u16string{u'a', 0xD800}, std::nullopt, "a\xef\xbf\xbd"},
      {std::u16string{0xDC00, u'b'}, std::nullopt, "\xef\xbf\xbd" "b"},
      {std::u16string{0xD800, 0xD800, 0xDC00}, std::nullopt, "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8_strict(c.in), c.strict);
    EXPECT_EQ(utf16_to_utf8_lossy(c.in), c.lossy);
  }
}

TEST(Utf16, Utf8RoundTripsAndReplacesBadBytes) {
  EXPECT_EQ(utf8_to_utf16("C:\\Program Files\\\xc3\xa9"), u"C:\\Program Files\\\u00e9");
  EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  // The literal is split because the b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(utf8_to_utf16("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("\xc0\x80"), u"\uFFFD\uFFFD");  // overlong NUL
  EXPECT_EQ(utf8_to_utf16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_TRUE(is_valid_utf8("level = \"d\xc3\xa9" "bug\""));
  EXPECT_FALSE(is_valid_utf8("a\xff"));
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));  // cut short
}

}  // namespace
}  // namespace platform::os
