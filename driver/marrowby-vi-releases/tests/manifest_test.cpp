/*
 * Feeds channel manifest bodies to read_channel_manifest and compares everything it made of them,
 * or its error, as one line of text. A table row's body has its HMAC marks expanded, is read, and
 * is then rendered by describe. Whole messages are compared, positions included, so a change of
 * wording or of check order in the reader shows up here. Separate tests at the end cover what a
 * row can't show well.
 */
#include "marrowby_vi_releases/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace marrowby_vi_releases::update;

// Each element equals its index, except that first replaces element 0: hmac(3) is "[0,1,2]" and
// hmac(3, 9) is "[9,1,2]". Zero gives an empty array.
std::string hmac(std::size_t n, int first = 0) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i == 0 ? first : static_cast<int>(i));
  return out + "]";
}

// "%H32%" and friends stand for HMAC arrays of that many bytes.
std::string expand(std::string body) {
  // Every mark is five characters long, which is the 5 passed to replace. The search starts over
  // from the beginning each time and still ends, because the inserted array contains no '%'.
  for (auto [mark, n] : {std::pair{"%H31%", 31}, {"%H32%", 32}, {"%H33%", 33}}) {
    for (auto at = body.find(mark); at != std::string::npos; at = body.find(mark)) body.replace(at, 5, hmac(n));
  }
  return body;
}

std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

// One line that shows everything the reader made of a body.
std::string describe(const tl::expected<ChannelManifest, ManifestError>& r) {
  // The error goes first because the lines below dereference r.
  if (!r) return r.error().message();
  if (auto* n = std::get_if<NewerSchema>(&*r)) return fmt::format("NewerSchema({})", n->schema_version);
  const auto& rel = std::get<Release>(*r);
  std::string auth = "none";
  if (rel.image.auth.hmac) {
    // Shows the first and last of the 32 bytes, so an expanded "%H32%" reads as hmac[0..31].
    auth = fmt::format("hmac[{}..{}]{}", rel.image.auth.hmac->hmac[0], rel.image.auth.hmac->hmac[31],
                       rel.image.auth.hmac->encrypted ? " encrypted" : "");
  }
  // The bridge is read from inside the requirement: after reading, the two exist together or not
  // at all.
  std::string req = rel.requirement ? rel.requirement->firmware + " via " + rel.requirement->bridge : "-";
  return fmt::format("{} p{} hw{} href={} sha={} auth={} req={} at={} notes={}", rel.version, rel.protocolVersion,
                     rel.hardwareRevision, rel.image.href, opt(rel.image.sha256), auth, req, opt(rel.releasedAt),
                     opt(rel.releaseNotes));
}

struct Case {
  const char* name;
  std::string body;
  std::string outcome;
};

// Carries no set-up; it exists so that several groups of rows can share the one test body below.
class ChannelManifestTable : public ::testing::TestWithParam<Case> {};

TEST_P(ChannelManifestTable, ReadsAsExpected) {
  const Case& c = GetParam();
  // A failure prints the body with its marks unexpanded, which keeps it readable.
  EXPECT_EQ(describe(read_channel_manifest(expand(c.body))), c.outcome) << c.name << "\n" << c.body;
}

// Starts the message of syntax and type errors alike. The pairing and HMAC length messages are
// complete sentences without it.
const std::string JSON = "The manifest is not in the expected format: ";
const std::string UNPAIRED = "The manifest has a requirement without a bridge, or a bridge without a requirement";

// The schema number picks the shape. Absent, 0 and 1 have the image keys at the top level, with
// protocol and hardware defaulting to 1; 2 nests the image and still needs an HMAC; 3 skips hmac
// and encrypted without looking at their types, so "junk" and 7 pass. From 4 on the result is
// NewerSchema whatever else is there, but the text must be well-formed first, since parsing
// precedes the choice. 4294967296 is one above the u32 range, and column 27 is its last digit.
INSTANTIATE_TEST_SUITE_P(
    SchemaVersions, ChannelManifestTable,
    ::testing::Values(
        Case{"absent schema reads as 1, with its defaults", R"({"version":"1.0.0","href":"https://h/a.bin","hmac":%H32%})",
             "1.0.0 p1 hw1 href=https://h/a.bin sha=- auth=hmac[0..31] req=- at=- notes=-"},
        Case{"schema 0 reads as 1", R"({"schemaVersion":0,"version":"1.0.0","href":"https://h/a","hmac":%H32%})",
             "1.0.0 p1 hw1 href=https://h/a sha=- auth=hmac[0..31] req=- at=- notes=-"},
        Case{"schema 1 with every key",
             R"({"schemaVersion":1,"protocolVersion":1,"version":"1.2.0","hardwareRevision":3,"releasedAt":null,
                 "releaseNotes":"fixes","href":"https://h/b","sha256":"ab","hmac":%H32%,"encrypted":true})",
             "1.2.0 p1 hw3 href=https://h/b sha=ab auth=hmac[0..31] encrypted req=- at=- notes=fixes"},
        Case{"schema 2 with a requirement",
             R"({"schemaVersion":2,"version":"3.0.0","protocolVersion":1,"hardwareRevision":2,
                 "requires":{"firmware":"2.0.0"},"bridge":"https://h/2.json",
                 "image":{"href":"https://h/3.bin","sha256":null,"hmac":%H32%},"releasedAt":"2024-05-01"})",
             "3.0.0 p1 hw2 href=https://h/3.bin sha=- auth=hmac[0..31] req=2.0.0 via https://h/2.json at=2024-05-01 notes=-"},
        Case{"schema 2 with a null requirement and no bridge",
             R"({"schemaVersion":2,"version":"3.0.0","protocolVersion":1,"hardwareRevision":1,"requires":null,
                 "image":{"href":"https://h/3.bin","hmac":%H32%}})",
             "3.0.0 p1 hw1 href=https://h/3.bin sha=- auth=hmac[0..31] req=- at=- notes=-"},
        Case{"schema 2 image as an array in key order",
             R"({"schemaVersion":2,"version":"3.0.0","protocolVersion":1,"hardwareRevision":1,
                 "image":["https://h/3.bin","cd",%H32%,true]})",
             "3.0.0 p1 hw1 href=https://h/3.bin sha=cd auth=hmac[0..31] encrypted req=- at=- notes=-"},
        Case{"schema 3 ignores an image's hmac and encrypted",
             R"({"schemaVersion":3,"version":"4.0.0","protocolVersion":1,"hardwareRevision":1,
                 "requires":["3.0.0"],"bridge":"https://h/3.json",
                 "image":{"href":"https://h/4.bin","sha256":"ef","hmac":"junk","encrypted":7}})",
             "4.0.0 p1 hw1 href=https://h/4.bin sha=ef auth=none req=3.0.0 via https://h/3.json at=- notes=-"},
        Case{"schema 4 is newer, whatever the rest", R"({"schemaVersion":4,"anything":[1,2,{}]})", "NewerSchema(4)"},
        Case{"schema 4 must still be well-formed", R"({"schemaVersion":4,})",
             JSON + "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 20"},
        Case{"schema above u32", R"({"schemaVersion":4294967296})",
             JSON + "invalid value: integer `4294967296`, expected u32 at line 1 column 27"}));

// Fixes the order of the checks: reading the fields, then the pairing of requires and bridge, then
// the HMAC length. The last two rows each hold several problems and expect the earliest. Value
// errors point at the value's last character: in the row with 256, the number fills columns 39 to
// 41 and 41 is reported. An element outside 0 to 255 is a reading error, so it wins even though
// that array also has the wrong length.
INSTANTIATE_TEST_SUITE_P(
    Checks, ChannelManifestTable,
    ::testing::Values(
        Case{"31 HMAC bytes", R"({"version":"1.0.0","href":"https://h/a","hmac":%H31%})",
             "The manifest's HMAC is 31 bytes rather than 32"},
        Case{"33 HMAC bytes in schema 2",
             R"({"schemaVersion":2,"version":"1","protocolVersion":1,"hardwareRevision":1,"image":{"href":"h","hmac":%H33%}})",
             "The manifest's HMAC is 33 bytes rather than 32"},
        Case{"an HMAC byte of 256", R"({"version":"1.0.0","href":"h","hmac":[256]})",
             JSON + "invalid value: integer `256`, expected u8 at line 1 column 41"},
        Case{"an HMAC as hexadecimal text", R"({"version":"1.0.0","href":"h","hmac":"00ff"})",
             JSON + "invalid type: string \"00ff\", expected a sequence at line 1 column 43"},
        Case{"requires without bridge",
             R"({"schemaVersion":2,"version":"1","protocolVersion":1,"hardwareRevision":1,"requires":{"firmware":"1"},
                 "image":{"href":"h","hmac":%H32%}})",
             UNPAIRED},
        Case{"bridge without requires",
             R"({"schemaVersion":3,"version":"1","protocolVersion":1,"hardwareRevision":1,"bridge":"https://h/b",
                 "image":{"href":"h"}})",
             UNPAIRED},
        Case{"the pairing is checked before the HMAC",
             R"({"schemaVersion":2,"version":"1","protocolVersion":1,"hardwareRevision":1,"bridge":"https://h/b",
                 "image":{"href":"h","hmac":%H31%}})",
             UNPAIRED},
        Case{"a reading error comes before the pairing",
             R"({"schemaVersion":2,"protocolVersion":1,"hardwareRevision":1,"bridge":"b","image":{"href":"h","hmac":[]}})",
             JSON + "missing field `version` at line 1 column 104"}));

// Unknown keys may repeat, but a known key may not, and the error points at the end of the second
// key: column 39 is the closing quote of the repeated "version". Null stands for none in sha256,
// yet is refused where an absent key would take a default, so null and absent are not the same.
// Many rows have an empty HMAC, which would fail the length check; getting another message shows
// that reading stopped earlier. Missing fields are reported at the closing brace, and an image
// array must match its fields in number.
INSTANTIATE_TEST_SUITE_P(
    Keys, ChannelManifestTable,
    ::testing::Values(
        Case{"unknown keys at every level are ignored, also twice",
             R"({"schemaVersion":2,"x":1,"x":{"y":[]},"version":"1","protocolVersion":1,"hardwareRevision":1,
                 "requires":{"firmware":"0.9.0","note":"n"},"bridge":"https://h/b",
                 "image":{"href":"h","hmac":%H32%,"size":12}})",
             "1 p1 hw1 href=h sha=- auth=hmac[0..31] req=0.9.0 via https://h/b at=- notes=-"},
        Case{"keys are case-sensitive", R"({"Version":"2.0.0","version":"1.0.0","href":"h","hmac":%H32%})",
             "1.0.0 p1 hw1 href=h sha=- auth=hmac[0..31] req=- at=- notes=-"},
        Case{"a known key twice", R"({"version":"1.0.0","href":"h","version":"2.0.0","hmac":[]})",
             JSON + "duplicate field `version` at line 1 column 39"},
        Case{"schemaVersion twice", R"({"schemaVersion":2,"schemaVersion":2})",
             JSON + "duplicate field `schemaVersion` at line 1 column 34"},
        Case{"a known key twice inside the image",
             R"({"schemaVersion":3,"version":"1","protocolVersion":1,"hardwareRevision":1,"image":{"href":"a","href":"b"}})",
             JSON + "duplicate field `href` at line 1 column 100"},
        Case{"a null sha256 is none", R"({"version":"1.0.0","href":"h","sha256":null,"hmac":%H32%})",
             "1.0.0 p1 hw1 href=h sha=- auth=hmac[0..31] req=- at=- notes=-"},
        Case{"a null required text", R"({"version":null,"href":"h","hmac":[]})",
             JSON + "invalid type: null, expected a string at line 1 column 15"},
        Case{"a null number with a default", R"({"version":"1","protocolVersion":null,"href":"h","hmac":[]})",
             JSON + "invalid type: null, expected u16 at line 1 column 37"},
        Case{"a number with a fraction", R"({"version":"1","hardwareRevision":1.0,"href":"h","hmac":[]})",
             JSON + "invalid type: floating point `1.0`, expected u8 at line 1 column 37"},
        Case{"a negative number", R"({"version":"1","hardwareRevision":-1,"href":"h","hmac":[]})",
             JSON + "invalid value: integer `-1`, expected u8 at line 1 column 36"},
        Case{"a missing required key", R"({"schemaVersion":2,"version":"1","protocolVersion":1,"hardwareRevision":1})",
             JSON + "missing field `image` at line 1 column 74"},
        Case{"a missing key reports its line",
             "{\n  \"schemaVersion\": 3,\n  \"version\": \"1\",\n  \"protocolVersion\": 1,\n  \"image\": {\"href\": \"h\"}\n}",
             JSON + "missing field `hardwareRevision` at line 6 column 1"},
        Case{"an image array that is too short",
             R"({"schemaVersion":3,"version":"1","protocolVersion":1,"hardwareRevision":1,"image":[]})",
             JSON + "invalid length 0, expected struct ImageV3 with 2 elements at line 1 column 84"},
        Case{"an image array that is too long",
             R"({"schemaVersion":3,"version":"1","protocolVersion":1,"hardwareRevision":1,"image":["a",null,1]})",
             JSON + "invalid length 3, expected fewer elements in array at line 1 column 94"},
        Case{"not an object", R"([1,2])", JSON + "invalid type: sequence, expected struct Schema at line 1 column 5"}));

// Whitespace after the object is allowed and anything else is an error, even when schema 4 would
// have ended the reading with NewerSchema. The row with the NUL byte passes its length, 19 for the
// object, 1 for the NUL and 7 for the word, because a std::string made from the bare literal would
// stop at the NUL and lose what is being tested. Its error is at column 20, the NUL itself.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ChannelManifestTable,
    ::testing::Values(
        Case{"trailing whitespace is fine", "{\"version\":\"1\",\"href\":\"h\",\"hmac\":%H32%} \t\r\n",
             "1 p1 hw1 href=h sha=- auth=hmac[0..31] req=- at=- notes=-"},
        Case{"two objects", R"({"schemaVersion":4} {})", JSON + "trailing characters at line 1 column 21"},
        Case{"trailing text", "{\"schemaVersion\":4}\n x", JSON + "trailing characters at line 2 column 2"},
        Case{"an empty body", "",
             JSON + "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
        Case{"a NUL byte and garbage after the object", std::string("{\"schemaVersion\":4}\0garbage", 27),
             JSON + "trailing characters at line 1 column 20"},
        Case{"a value missing", R"({"version": })",
             JSON + "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 13"},
        Case{"an unterminated object", R"({"schemaVersion":4)",
             JSON + "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 18"}));

TEST(ChannelManifest, NestingIsBounded) {
  // The brackets are balanced, so depth is the one thing wrong. Schema 4 and an unknown key would
  // otherwise be accepted, which shows that the limit also covers values the reader ignores.
  std::string deep = R"({"schemaVersion":4,"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = read_channel_manifest(deep);
  ASSERT_FALSE(r);
  // Just the start is compared, since the column depends on where the limit lies.
  EXPECT_TRUE(r.error().message().starts_with(JSON + "recursion limit exceeded at line 1 column ")) << r.error().message();
}

TEST(ChannelManifest, ErrorsHaveLogForms) {
  auto r = read_channel_manifest(R"({"version":null})");
  ASSERT_FALSE(r);
  // Unlike message(), the log form names the kind and lists line and column as fields, with the
  // text quoted. Column 15 is the end of null.
  EXPECT_EQ(r.error().log_form(), "Json(Error(\"invalid type: null, expected a string\", line: 1, column: 15))");
  EXPECT_EQ(ManifestError::wrong_hmac_length(31).log_form(), "HmacLength(31)");
  EXPECT_EQ(ManifestError::unpaired_requirement().log_form(), "UnpairedRequirement");
}

TEST(ChannelManifest, TheHmacBytesAreKeptInOrder) {
  auto r = read_channel_manifest(expand(R"({"version":"1","href":"h","hmac":%H32%,"encrypted":false})"));
  ASSERT_TRUE(r);
  const auto& auth = std::get<Release>(*r).image.auth;
  ASSERT_TRUE(auth.hmac);
  // The table rows show just the first and last byte; this checks all 32, each equal to its index.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(auth.hmac->hmac[i], i);
  // An explicit false must read as not encrypted, which describe would render the same as an
  // absent key.
  EXPECT_FALSE(auth.hmac->encrypted);
}

}  // namespace
