/*
 * Checks how version texts are parsed and ranked. compare_version_texts answers whether a
 * candidate counts as newer and falls back to plain inequality when a text does not parse, while
 * compare_versions orders parsed versions. The ranking includes build metadata, so two versions
 * that differ only there are not equal.
 */
#include "marrowby_vi_releases/version.hpp"

#include <gtest/gtest.h>

namespace {

using marrowby_vi_releases::compare_version_texts;
using marrowby_vi_releases::compare_versions;
using marrowby_vi_releases::parse_semantic_version;

// newer is false both for an equal candidate and for an older one.
struct Order {
  const char* candidate;
  const char* current;
  bool newer;
};

// The fallback has no direction: "v1.0.0" and "1.0.0" each count as newer than the other, while
// "1.0" against itself does not. Numeric identifiers may exceed 64 bits and must still compare by
// value.
TEST(VersionOrdering, CompareVersionTexts) {
  for (const Order& o : {
           Order{"1.10.0", "1.9.0", true},
           {"1.9.0", "1.10.0", false},
           {"1.0.0", "1.0.0", false},
           {"2.0.0", "1.99.99", true},
           {"1.0.1", "1.0.0", true},
           // pre-release
           {"1.0.0", "1.0.0-rc.1", true},
           {"1.0.0-rc.1", "1.0.0", false},
           {"1.0.0-alpha.10", "1.0.0-alpha.9", true},
           {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
           {"1.0.0-alpha.1", "1.0.0-alpha", true},
           {"1.0.0-alpha", "1.0.0-alpha.1", false},
           {"1.0.0-beta", "1.0.0-alpha", true},
           {"1.0.0-rc.1", "0.9.0", true},
           // build metadata counts, beyond SemVer
           {"1.0.0+2", "1.0.0+1", true},
           {"1.0.0+1", "1.0.0", true},
           {"1.0.0", "1.0.0+1", false},
           {"1.0.0+01", "1.0.0+1", true},  // equal value: fewer digits ranks lower
           {"1.0.0+1", "1.0.0+01", false},
           {"1.0.0+a", "1.0.0+9", true},
           {"1.0.0+a.b", "1.0.0+a", true},
           {"1.0.0-rc.1+5", "1.0.0-rc.1+4", true},
           {"1.0.0+99999999999999999999999", "1.0.0+99999999999999999999998", true},
           // unreadable texts fall back to inequality
           {"v1.0.0", "1.0.0", true},
           {"1.0.0", "v1.0.0", true},
           {"1.0", "1.0", false},
           {"01.0.0", "1.0.0", true},
           {"", "", false},
           {"", "1.0.0", true},
           {"2024-05-01", "0.5.1", true},
           {"0.5.1", "0.5.1", false},
           {"0.6.0", "0.5.1", true},
       }) {
    EXPECT_EQ(compare_version_texts(o.candidate, o.current), o.newer) << o.candidate << " vs " << o.current;
  }
}

// Major accepts up to 18446744073709551615, the largest 64-bit value, and refuses one more; a
// numeric pre-release identifier has no such limit. Leading zeros are refused in the core and in
// numeric pre-release identifiers but allowed in build metadata.
TEST(VersionOrdering, TheGrammarIsStrict) {
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", " 1.0.0", "1.0.0 ", "01.0.0", "1.00.0", "1.0.00", "1.0.0-",
                          "1.0.0+", "1.0.0-rc..1", "1.0.0-01", "1.0.0-rc_1", "1.0.0+a..b", "-1.0.0", "1.-1.0",
                          "18446744073709551616.0.0", "1.0.0-é"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
  for (const char* good : {"0.0.0", "1.2.3", "1.0.0-0", "1.0.0-rc.1", "1.0.0-x-y-z.--", "1.0.0+001", "1.0.0-alpha+build.7",
                           "18446744073709551615.0.0", "1.0.0-99999999999999999999"}) {
    EXPECT_TRUE(parse_semantic_version(good)) << good;
  }
  auto v = parse_semantic_version("1.2.3-rc.1+build.05");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  // Identifiers are kept as text, so "05" retains its zero; the ordering needs that to tell +01
  // from +1.
  EXPECT_EQ(v->build_metadata, (std::vector<std::string>{"build", "05"}));
}

TEST(VersionOrdering, CompareVersionsIsATotalOrder) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+a", "1.0.1"};
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      auto a = parse_semantic_version(ascending[i]);
      auto b = parse_semantic_version(ascending[j]);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(compare_versions(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

}  // namespace
