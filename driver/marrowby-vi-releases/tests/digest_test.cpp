/*
 * Checks that SHA-256 digests come out as lower-case hex and that byte buffers are matched against
 * an optional expected digest. The plain functions are tested first, then the overloads that take
 * the digest from an image or download record. A true result from sha256_differs means a mismatch,
 * so accepted cases expect false.
 */
#include "marrowby_vi_releases/digest.hpp"
#include "marrowby_vi_releases/manifest.hpp"
#include "marrowby_vi_releases/records.hpp"

#include <gtest/gtest.h>

namespace {

using marrowby_vi_releases::sha256_differs;
using marrowby_vi_releases::sha256_hex;

// A view without a copy: the text must outlive the span, which holds for the literals and locals
// used here.
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

constexpr const char* EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(ImageDigest, Sha256HexIsLowerCaseHex) {
  EXPECT_EQ(sha256_hex({}), EMPTY);
  EXPECT_EQ(sha256_hex(bytes("abc")), ABC);
  // 1,000,000 bytes fill exactly 15,625 blocks of 64, so this covers many rounds and padding that
  // needs a block of its own.
  std::string million(1'000'000, 'a');
  EXPECT_EQ(sha256_hex(bytes(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ImageDigest, Sha256Differs) {
  std::string upper(ABC);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> expected;
    bool differs;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, false},             // nothing to compare: accepted
           {std::string(ABC), false},
           {upper, false},                    // upper-case hex matches
           {" " + std::string(ABC), true},    // surrounding spaces never match
           {std::string(ABC) + " ", true},
           {std::string(ABC).substr(0, 63), true},
           {std::string(ABC) + "0", true},
           {std::string(EMPTY), true},
           {std::string(ABC).replace(0, 1, "c"), true},
       }) {
    // The view points into c.expected, which stays alive for the whole iteration.
    std::optional<std::string_view> e;
    if (c.expected) e = *c.expected;
    EXPECT_EQ(sha256_differs(e, bytes("abc")), c.differs) << c.expected.value_or("(none)");
  }
}

TEST(ImageDigest, RecordsCompareTheirOwnDigest) {
  // With no digest in the record any bytes are accepted; once one is set below, a single changed
  // letter is enough to differ.
  marrowby_vi_releases::update::ImageRecord image{"https://h/a.bin", std::nullopt, {}};
  EXPECT_FALSE(marrowby_vi_releases::update::sha256_differs(image, bytes("anything")));
  image.sha256 = ABC;
  EXPECT_FALSE(marrowby_vi_releases::update::sha256_differs(image, bytes("abc")));
  EXPECT_TRUE(marrowby_vi_releases::update::sha256_differs(image, bytes("abd")));
  marrowby_vi_releases::Download installer{"https://h/setup.msi", ABC};
  EXPECT_FALSE(sha256_differs(installer, bytes("abc")));
  // Empty data is hashed like any other, so it doesn't pass as having nothing to compare.
  EXPECT_TRUE(sha256_differs(installer, bytes("")));
}

}  // namespace
