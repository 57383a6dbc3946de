/*
 * Feeds texts straight to the settings reader, with no file involved, and pins which it accepts
 * and which it refuses. The tables go through parse_settings, which drops the error, so they check
 * the outcome alone; the last test also calls read_settings for the message and position.
 */
#include "marrowby_vi_gui/settings.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui {
namespace {

using C = UpdateChannel;

// The whole record is compared, so a row also proves that values its text leaves out keep their
// defaults: stable, usage data on, no ID.
struct Accepted {
  const char* text;
  Settings expected;
};

TEST(SettingsReader, AcceptsEachForm) {
  // Array values go by position (channel, telemetry, ID) and may stop early: ["nightly", false]
  // leaves the ID unset. An empty ID string stays a present value, unlike null.
  const Accepted cases[] = {
      {"{}", {}},
      {R"({"channel": "nightly"})", {C::Nightly, true, std::nullopt}},
      {R"({"channel": "beta", "telemetry": false, "installation_id": "abc"})", {C::Beta, false, "abc"}},
      {R"({"installation_id": null})", {}},
      {R"({"installation_id": ""})", {C::Stable, true, ""}},
      {R"({"installation_id": "1234-abcd-{x}"})", {C::Stable, true, "1234-abcd-{x}"}},
      {R"({"channel": {"beta": null}})", {C::Beta, true, std::nullopt}},
      {R"({"telemetry": false, "channel": "stable"})", {C::Stable, false, std::nullopt}},
      {R"({"ramps": {"a": [1, {"b": 2}], "a": null}, "x": 1.5, "y": "z", "telemetry": true})", {}},
      {" \t\r\n{\"channel\":\"nightly\"} \n\t\r ", {C::Nightly, true, std::nullopt}},
      {"[]", {}},
      {R"(["beta"])", {C::Beta, true, std::nullopt}},
      {R"(["nightly", false])", {C::Nightly, false, std::nullopt}},
      {R"(["beta", false, "id"])", {C::Beta, false, "id"}},
      {R"([{"nightly": null}, true, null])", {C::Nightly, true, std::nullopt}},
      {"{\"installation_id\": \"caf\xC3\xA9\"}", {C::Stable, true, "caf\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_settings(c.text);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(SettingsReader, RejectsEachFaultyForm) {
  // [true] fails because position 0 is the channel. In the byte rows, \xC3 needs a continuation
  // byte, which \x28 is not, and \xFF never occurs in UTF-8.
  const char* cases[] = {
      "",
      "   ",
      "null",
      "true",
      "\"stable\"",
      "3",
      R"({"channel": "Beta"})",
      R"({"channel": "weekly"})",
      R"({"channel": 1})",
      R"({"channel": null})",
      R"({"channel": {}})",
      R"({"channel": {"beta": 1}})",
      R"({"channel": {"beta": null, "nightly": null}})",
      R"({"channel": {"Beta": null}})",
      R"({"channel": ["beta"]})",
      R"({"telemetry": "true"})",
      R"({"telemetry": 1})",
      R"({"telemetry": null})",
      R"({"installation_id": 42})",
      R"({"installation_id": ["a"]})",
      R"({"channel": "beta", "channel": "beta"})",
      R"({"telemetry": true, "telemetry": false})",
      R"({"installation_id": null, "installation_id": "a"})",
      R"({"channel": "beta"} x)",
      R"({"channel": "beta"}})",
      R"({"channel": "beta"} {})",
      R"({"channel": "beta")",
      R"({"channel": "beta",})",
      R"(["beta", true, "id", 4])",
      R"([true])",
      R"(["stable", "false"])",
      "\xEF\xBB\xBF{}",
      "{\"channel\": \"beta\"} // note",
      "{\"installation_id\": \"\xC3\x28\"}",
      "{\"channel\": \"be\xFFta\"}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_settings(text).has_value());
  }
}

// A NUL byte is no end of the input: only white space may follow the value.
TEST(SettingsReader, ANulByteEndsNothing) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after \0; as a plain C string the first text would end at the
  // brace and be accepted.
  for (const auto& text : {"{\"channel\":\"beta\"}\0garbage"s, "{\"channel\":\"beta\"}\0"s, "{\"channel\":\0\"beta\"}"s,
                           "[\"beta\"]\0"s}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_settings(text).has_value());
  }
  // The object fills columns 1 to 18, so the NUL itself is reported, at column 19.
  EXPECT_EQ(read_settings("{\"channel\":\"beta\"}\0garbage"s).error().message(), "trailing characters at line 1 column 19");
}

}  // namespace
}  // namespace marrowby_vi_gui
