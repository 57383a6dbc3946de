/*
 * Checks how an update refusal goes from bytes to a value and from a value to two texts, one for
 * logs and one for people. The text tests build refusals by hand and the decoding tests compare
 * bytes with the same kinds of value, so a failure points to one half. A detail starts with a tag
 * that picks the variant, followed by its fields; flash, image header and requirement errors add a
 * tag of their own inside. Wider numbers are varints: seven bits a byte, lowest first, with the
 * top bit set while more follow. Extra bytes at the end are accepted, but a broken detail gives no
 * value at all.
 */
#include "marrowby_vi_client/protocol/system/update_refusal.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace marrowby_vi_client::protocol::system {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of a text table. The first two strings are what the code produced and the last two what
// it should produce, so a row no longer depends on the type of the refusal.
struct TextCase {
  std::string log;
  std::string text;
  std::string expected_log;
  std::string expected_text;
};

template <class T>
TextCase texts(const T& v, std::string expected_log, std::string expected_text) {
  // Both texts are taken while the type is still known. That lets check() handle prepare, write,
  // finalise, header and requirement errors alike, as long as they have log_form() and message().
  return {v.log_form(), v.message(), std::move(expected_log), std::move(expected_text)};
}

void check(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.log, c.expected_log);
    // The expected log form is printed on failure because it names the row, which the loop's line
    // number can't do.
    EXPECT_EQ(c.text, c.expected_text) << c.expected_log;
  }
}

TEST(UpdateRefusalTexts, FlashErrors) {
  // FlashError is a plain enum without methods, so its two texts come from free functions and this
  // table can't use texts().
  const std::pair<FlashError, std::pair<const char*, const char*>> cases[] = {
      {FlashError::Partitions, {"Partitions", "the partition table lacks a partition updates need"}},
      {FlashError::OutOfBounds, {"OutOfBounds", "the image doesn't fit the update partition"}},
      {FlashError::Storage, {"Storage", "the flash failed to read, write or erase"}},
      {FlashError::WriteProtected, {"WriteProtected", "the update partition is write protected"}},
      {FlashError::WrongPartition, {"WrongPartition", "a partition isn't the type or size an update needs"}},
  };
  for (const auto& [e, t] : cases) {
    EXPECT_EQ(flash_error_name(e), t.first);
    EXPECT_EQ(flash_error_text(e), t.second);
  }
}

TEST(UpdateRefusalTexts, PrepareRefusals) {
  using R = PrepareRefusal;
  // The log form writes numbers in decimal and the message writes flag bits as two hex digits:
  // 0xF0 is 240 in one and 0xf0 in the other, and 4 is padded to 0x04.
  check({
      texts(R{R::UnknownFlags{4}}, "UnknownFlags { unknown: 4 }", "the flags hold bits 0x04, which this firmware doesn't know"),
      texts(R{R::UnknownFlags{0xF0}}, "UnknownFlags { unknown: 240 }", "the flags hold bits 0xf0, which this firmware doesn't know"),
      texts(R{R::SignedAndEncrypted{}}, "SignedAndEncrypted", "SIGNED can't be combined with ENCRYPTED"),
      texts(R{R::Flash{FlashError::OutOfBounds}}, "Flash(OutOfBounds)", "the image doesn't fit the update partition"),
  });
}

TEST(UpdateRefusalTexts, WriteRefusals) {
  using R = WriteRefusal;
  using I = ImageHeaderError;
  using Q = RequirementError;
  // The messages may name the fields in another order than the log form: OutOfOrder holds the
  // expected 3840 first, but its message starts with the 7680 that came. Keys 0 and 1 have
  // descriptions, and another key such as 7 is shown by number. For a wrapped Image, Flash or
  // Unmet error, the log form nests the names while the message is just the inner text.
  check({
      texts(R{R::OutOfOrder{3840, 7680}}, "OutOfOrder { expected: 3840, got: 7680 }",
            "the block starts at byte 7680, and the next one starts at byte 3840"),
      texts(R{R::WrongHardware{3, 2}}, "WrongHardware { image: 3, board: 2 }", "the image is for board revision 3, and this board is revision 2"),
      texts(R{R::UntrustedKey{0}}, "UntrustedKey { key: 0 }", "the image is signed with the development key, which only debug builds trust"),
      texts(R{R::UntrustedKey{1}}, "UntrustedKey { key: 1 }", "the image is signed with the release key"),
      texts(R{R::UntrustedKey{7}}, "UntrustedKey { key: 7 }", "the image is signed with key 7, which this firmware doesn't know"),
      texts(R{R::Image{I{I::TooLong{5}}}}, "Image(TooLong { length: 5 })", "the image is longer than the 5 bytes its header gives"),
      texts(R{R::Flash{FlashError::Storage}}, "Flash(Storage)", "the flash failed to read, write or erase"),
      texts(R{R::Unmet{Q{Q::FirmwareTooOld{1, 2, 3}}}}, "Unmet(FirmwareTooOld { major: 1, minor: 2, patch: 3 })",
            "the image needs firmware 1.2.3 or newer to install it"),
  });
}

TEST(UpdateRefusalTexts, FinaliseRefusalsWriteHexWithLeadingZerosInArgumentOrder) {
  using R = FinaliseRefusal;
  // CRCs are padded to eight hex digits in messages, so 0x1234 appears as 0x00001234 and as 4660
  // in the log form. CrcMismatch and ReadBack both mention their second field first, so swapped
  // arguments would still give a plausible sentence, and unequal values are needed to notice it.
  check({
      texts(R{R::CrcMismatch{0x1234, 0xDEADBEEF}}, "CrcMismatch { expected: 4660, got: 3735928559 }",
            "the image's CRC-32 is 0xdeadbeef, and PrepareUpdate gave 0x00001234"),
      texts(R{R::NoImage{}}, "NoImage", "no block of the image arrived"),
      texts(R{R::Truncated{4096, 8192}}, "Truncated { received: 4096, length: 8192 }", "the image ended after 4096 of its 8192 bytes"),
      texts(R{R::ReadBack{0x0000ABCD, 0x00000001}}, "ReadBack { written: 43981, read_back: 1 }",
            "the flash read back with CRC-32 0x00000001, and what was written has 0x0000abcd"),
      texts(R{R::Flash{FlashError::WriteProtected}}, "Flash(WriteProtected)", "the update partition is write protected"),
  });
}

TEST(UpdateRefusalTexts, ImageHeaderErrors) {
  using I = ImageHeaderError;
  // Requirement bits take four hex digits, so 18 becomes 0x0012, while cipher, format, target and
  // encoding numbers stay decimal in both texts. The length 70000 would not survive a 16-bit
  // field.
  check({
      texts(I{I::NoHeader{}}, "NoHeader", "the first block doesn't start with a whole signed image header"),
      texts(I{I::UnknownCipher{3}}, "UnknownCipher { cipher: 3 }", "the image is encrypted with cipher 3, which this firmware doesn't know"),
      texts(I{I::ReservedSet{}}, "ReservedSet", "the header sets bytes kept for later formats"),
      texts(I{I::Empty{}}, "Empty", "the header gives the app image no length"),
      texts(I{I::TooLong{70000}}, "TooLong { length: 70000 }", "the image is longer than the 70000 bytes its header gives"),
      texts(I{I::UnknownFormat{9}}, "UnknownFormat { format: 9 }", "the header is format 9, which this firmware doesn't know"),
      texts(I{I::UnknownRequirements{0x0012}}, "UnknownRequirements { bits: 18 }", "the image requires 0x0012, which this firmware doesn't know"),
      texts(I{I::UnknownTarget{2}}, "UnknownTarget { target: 2 }", "the image is for app partition 2, which this firmware doesn't know"),
      texts(I{I::UnknownEncoding{4}}, "UnknownEncoding { encoding: 4 }", "the image is compressed as 4, which this firmware doesn't know"),
      texts(I{I::NotDeflate{}}, "NotDeflate", "the app image isn't the DEFLATE stream its header says"),
  });
  // The free function has to give the same text as log_form(), here for a variant with a field.
  EXPECT_EQ(fmt_image_header_error(I{I::UnknownCipher{3}}), "UnknownCipher { cipher: 3 }");
}

TEST(UpdateRefusalTexts, RequirementErrors) {
  using Q = RequirementError;
  // Missing is a set of bits, described one by one. 0x0003 is 0x0001, which has a description,
  // plus 0x0002, which is shown as a number; 0x0100 alone gives just its number. Products work
  // alike: 1 has a name and 2 doesn't.
  check({
      texts(Q{Q::WrongProduct{1, 2}}, "WrongProduct { image: 1, board: 2 }",
            "the image is for the vehicle interface, and this board is product 2, which this firmware doesn't know"),
      texts(Q{Q::FirmwareTooOld{2, 0, 70000}}, "FirmwareTooOld { major: 2, minor: 0, patch: 70000 }",
            "the image needs firmware 2.0.70000 or newer to install it"),
      texts(Q{Q::Missing{0x0003}}, "Missing { missing: 3 }", "the image needs an nvs_keys partition, requirement 0x0002, which this board lacks"),
      texts(Q{Q::Missing{0x0001}}, "Missing { missing: 1 }", "the image needs an nvs_keys partition, which this board lacks"),
      texts(Q{Q::Missing{0x0100}}, "Missing { missing: 256 }", "the image needs requirement 0x0100, which this board lacks"),
      texts(Q{Q::EpochTooLow{1, 3}}, "EpochTooLow { image: 1, floor: 3 }",
            "the image's security epoch is 1, and this board takes only 3 or higher, as it had firmware with a security fix"),
      texts(Q{Q::RunningFactory{}}, "RunningFactory", "the board runs its factory app, which can't replace itself"),
      texts(Q{Q::NotConfirmed{}}, "NotConfirmed",
            "the board's firmware is new and hasn't confirmed itself yet, so it can't replace the factory app until it has"),
      texts(Q{Q::OlderFactory{1, 4, 0}}, "OlderFactory { major: 1, minor: 4, patch: 0 }", "the image is older than the board's factory app, 1.4.0"),
  });
  // The same agreement for a variant without fields, which prints no braces.
  EXPECT_EQ(fmt_requirement_error(Q{Q::RunningFactory{}}), "RunningFactory");
}

TEST(UpdateRefusalTexts, UpdateRefusalNamesTheRequestAndShowsTheInnerText) {
  // The type of the inner refusal decides which request name wraps the log form. The message gets
  // no such prefix, as it is appended to the text of the status code.
  UpdateRefusal r{FinaliseRefusal{FinaliseRefusal::Truncated{4096, 8192}}};
  EXPECT_EQ(r.log_form(), "FinaliseUpdate(Truncated { received: 4096, length: 8192 })");
  EXPECT_EQ(r.message(), "the image ended after 4096 of its 8192 bytes");
  EXPECT_EQ(UpdateRefusal{PrepareRefusal{PrepareRefusal::SignedAndEncrypted{}}}.log_form(), "PrepareUpdate(SignedAndEncrypted)");
  EXPECT_EQ(UpdateRefusal{WriteRefusal{WriteRefusal::UntrustedKey{1}}}.log_form(), "WriteUpdateBlock(UntrustedKey { key: 1 })");
}

// ---- decoding

TEST(RefusalDecoding, PrepareVariants) {
  using R = PrepareRefusal;
  // Tag 0, then the unknown flags in one byte.
  EXPECT_EQ(decode_prepare_refusal(Bytes{0x00, 0x04}), (R{R::UnknownFlags{4}}));
  EXPECT_EQ(decode_prepare_refusal(Bytes{0x01}), (R{R::SignedAndEncrypted{}}));
  // Two tags in a row: 2 picks Flash, and 3 picks the error within it, counting from Partitions as
  // 0.
  EXPECT_EQ(decode_prepare_refusal(Bytes{0x02, 0x03}), (R{R::Flash{FlashError::WriteProtected}}));
}

TEST(RefusalDecoding, WriteVariants) {
  using R = WriteRefusal;
  using I = ImageHeaderError;
  using Q = RequirementError;
  // In the first row 0x80, 0x1E is 0 + 30 * 128 = 3840 and 0x80, 0x3C is 60 * 128 = 7680. The rows
  // with 0xFF test the upper limits: four full bytes and 0x0F fill 32 bits, and two full bytes and
  // 0x03 fill 16. The cipher is a single plain byte, so there 0xFF is 255 and not the start of a
  // longer number.
  const std::pair<Bytes, R> cases[] = {
      {{0x00, 0x80, 0x1E, 0x80, 0x3C}, R{R::OutOfOrder{3840, 7680}}},
      {{0x01, 0x03, 0x02}, R{R::WrongHardware{3, 2}}},
      {{0x02, 0x01}, R{R::UntrustedKey{1}}},
      {{0x03, 0x01, 0xFF}, R{R::Image{I{I::UnknownCipher{255}}}}},
      {{0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, R{R::Image{I{I::TooLong{0xFFFFFFFF}}}}},
      {{0x03, 0x06, 0xFF, 0xFF, 0x03}, R{R::Image{I{I::UnknownRequirements{0xFFFF}}}}},
      {{0x03, 0x09}, R{R::Image{I{I::NotDeflate{}}}}},
      {{0x04, 0x00}, R{R::Flash{FlashError::Partitions}}},
      {{0x05, 0x00, 0x01, 0x02}, R{R::Unmet{Q{Q::WrongProduct{1, 2}}}}},
      {{0x05, 0x01, 0x01, 0x02, 0x03}, R{R::Unmet{Q{Q::FirmwareTooOld{1, 2, 3}}}}},
      {{0x05, 0x02, 0x03}, R{R::Unmet{Q{Q::Missing{3}}}}},
      {{0x05, 0x03, 0x01, 0x03}, R{R::Unmet{Q{Q::EpochTooLow{1, 3}}}}},
      {{0x05, 0x04}, R{R::Unmet{Q{Q::RunningFactory{}}}}},
      {{0x05, 0x05}, R{R::Unmet{Q{Q::NotConfirmed{}}}}},
      {{0x05, 0x06, 0x01, 0x04, 0x00}, R{R::Unmet{Q{Q::OlderFactory{1, 4, 0}}}}},
  };
  for (const auto& [bytes, expected] : cases) {
    auto got = decode_write_refusal(bytes);
    // Stops before an empty result is dereferenced, and names the row that failed to decode.
    ASSERT_TRUE(got) << expected.log_form();
    EXPECT_EQ(*got, expected) << got->log_form();
  }
}

TEST(RefusalDecoding, FinaliseVariants) {
  using R = FinaliseRefusal;
  EXPECT_EQ(decode_finalise_refusal(Bytes{0x00, 0x01, 0x02}), (R{R::CrcMismatch{1, 2}}));
  EXPECT_EQ(decode_finalise_refusal(Bytes{0x01}), (R{R::NoImage{}}));
  // 0x80, 0x20 is 32 * 128 = 4096 and 0x80, 0x40 is 64 * 128 = 8192. Both numbers take two bytes,
  // so the second is found only if the first was read to its end.
  EXPECT_EQ(decode_finalise_refusal(Bytes{0x02, 0x80, 0x20, 0x80, 0x40}), (R{R::Truncated{4096, 8192}}));
  EXPECT_EQ(decode_finalise_refusal(Bytes{0x03, 0x05, 0x06}), (R{R::ReadBack{5, 6}}));
  EXPECT_EQ(decode_finalise_refusal(Bytes{0x04, 0x04}), (R{R::Flash{FlashError::WrongPartition}}));
}

TEST(RefusalDecoding, TrailingBytesAfterTheLastFieldAreIgnored) {
  using R = FinaliseRefusal;
  // NoImage has no fields, so decoding ends after the tag. The 0xFF bytes would be a broken varint
  // if they were still read.
  EXPECT_EQ(decode_finalise_refusal(Bytes{0x01, 0xFF, 0xFF, 0xFF}), (R{R::NoImage{}}));
  // The key is the last field, so 0x99 is left unread.
  EXPECT_EQ(decode_write_refusal(Bytes{0x02, 0x01, 0x99}), (WriteRefusal{WriteRefusal::UntrustedKey{1}}));
  EXPECT_EQ(decode_prepare_refusal(Bytes{0x01, 0x80}), (PrepareRefusal{PrepareRefusal::SignedAndEncrypted{}}));
}

TEST(RefusalDecoding, CutShortUnknownOrBrokenDetailsGiveNone) {
  // A 32-bit varint has at most five bytes, and the fifth holds just bits 28 to 31, so its largest
  // value is 15. With 16 it would set bit 32, which must fail instead of being cut off. That row
  // still has a valid second field, so the overflow is the sole reason to reject it.
  const Bytes finalise_cases[] = {
      {},                                       // nothing
      {0x00, 0x85},                             // varint cut short
      {0x00, 0x01},                             // second field missing
      {0x05},                                   // unknown tag
      {0x04, 0x05},                             // unknown flash tag
      {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x01},  // fifth varint byte of 16
      {0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},  // six-byte varint
      {0x85, 0x80, 0x80, 0x80, 0x80, 0x00},     // six-byte tag
  };
  for (const auto& b : finalise_cases) EXPECT_FALSE(decode_finalise_refusal(b)) << b.size();

  // A 16-bit varint has at most three bytes, and the third holds bits 14 and 15, so 3 is its limit
  // and 4 would set bit 16. The four-byte row encodes 0, which would fit, so it has to fail for
  // its length alone. Errors inside a nested header or requirement make the whole refusal
  // undecodable.
  const Bytes write_cases[] = {
      {0x01, 0x03},                    // board byte missing
      {0x03},                          // image header tag missing
      {0x03, 0x0A},                    // unknown image header tag
      {0x03, 0x06, 0xFF, 0xFF, 0x04},  // u16 varint whose third byte is 4
      {0x03, 0x06, 0x80, 0x80, 0x80, 0x00},  // four-byte u16 varint
      {0x05, 0x07},                    // unknown requirement tag
      {0x05, 0x01, 0x01, 0x02},        // patch missing
      {0x06},                          // unknown tag
  };
  for (const auto& b : write_cases) EXPECT_FALSE(decode_write_refusal(b)) << b.size();

  // The tag is known, but its flags byte is missing.
  EXPECT_FALSE(decode_prepare_refusal(Bytes{0x00}));
  // 0x02 is the last prepare tag in use, so 0x03 is the first unknown one.
  EXPECT_FALSE(decode_prepare_refusal(Bytes{0x03}));
}

}  // namespace
}  // namespace marrowby_vi_client::protocol::system
