// The shared JSON reader against one small format that uses every kind of place.
#include "platform/json/reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace platform::json;

// These start values are what an absent optional key leaves behind, so the result line shows
// whether the reader touched a field.
struct Inner {
  bool flag = false;
  std::optional<std::string> note;
};

struct Thing {
  std::string name;
  std::uint8_t count = 0;
  std::vector<std::uint16_t> list;
  Inner inner;
  // Starts at 9, which is no index of the two variants, so an untouched kind can be told from
  // "one" (0) and "two" (1).
  std::size_t kind = 9;
};

// One line that shows everything the reader made of a body: its error, or the values read.
std::string read_thing(std::string_view body, Options options = {}) {
  // The expectations below write straight into this object through references, so it has to
  // outlive the call to read.
  Thing t;
  // The bool beside each key says whether it is required. With the array form, elements fill the
  // fields in this order: [true] sets flag and leaves note empty, while [] fails because flag is
  // required.
  auto inner = Expect::record("Inner", {{"flag", true, expect_bool(t.inner.flag)},
                                        {"note", false, expect_optional_string(t.inner.note)}})
                   .with_array_form();
  // The root has no array form, so a body of [] is a type error here, although the same text for
  // inner is a length error.
  auto root = Expect::record("Thing", {
                                          {"name", true, expect_string(t.name)},
                                          {"count", false, expect_uint(t.count)},
                                          {"list", false, Expect::sequence("a sequence", expect_unsigned(0xFFFF, "u16", [&](std::uint64_t v) {
                                                                              // Runs once per element, in order. The cast keeps
                                                                              // the value as long as it is within 0xFFFF, the
                                                                              // bound given to expect_unsigned.
                                                                              t.list.push_back(static_cast<std::uint16_t>(v));
                                                                            }))},
                                          {"inner", false, inner},
                                          {"kind", false, Expect::unit_variant("Kind", {"one", "two"}, [&](std::size_t i) { t.kind = i; })},
                                      });
  // On an error the fields already filled in are dropped and only the message comes back.
  if (auto e = read(body, root, options)) return e->message();
  std::string list;
  // Every element gets a comma after it, the last one too: 1 and 65535 give "1,65535,".
  for (auto v : t.list) list += fmt::format("{},", v);
  // An empty note prints as "-", so a body whose note is the text "-" would look the same.
  return fmt::format("name={} count={} list=[{}] flag={} note={} kind={}", t.name, t.count, list, t.inner.flag,
                     t.inner.note.value_or("-"), t.kind);
}

struct Case {
  const char* what;
  // A std::string rather than a char pointer, because it carries its length: bodies with a NUL
  // byte inside reach the reader whole.
  std::string body;
  std::string outcome;
};

class ReaderCases : public ::testing::TestWithParam<Case> {};

// Success and failure are compared as one string, so a case pins the error text, its position and
// the values alike.
TEST_P(ReaderCases, ReadsOrNamesTheFirstProblem) {
  EXPECT_EQ(read_thing(GetParam().body), GetParam().outcome) << GetParam().what;
}

using namespace std::string_literals;

// Keys left out show the defaults of Thing. In the unknown-key case, the "name" inside the skipped
// object must not count as the root's name, and the second "x" is no duplicate because only known
// keys are checked for that.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ReaderCases,
    ::testing::Values(
        Case{"every place", R"({"name":"a","count":7,"list":[1,65535],"inner":{"flag":true,"note":"n"},"kind":"two"})",
             "name=a count=7 list=[1,65535,] flag=true note=n kind=1"},
        Case{"the array form and the one-entry variant",
             R"({"name":"a","inner":[true],"kind":{"one":null}})", "name=a count=0 list=[] flag=true note=- kind=0"},
        Case{"unknown keys skipped whatever they hold, twice too",
             R"({"x":{"name":5,"y":[[{}]]},"name":"a","x":"again","count":1})",
             "name=a count=1 list=[] flag=false note=- kind=9"},
        Case{"white space around", " \t\r\n{\"name\":\"a\"} \n\t\r ", "name=a count=0 list=[] flag=false note=- kind=9"}));

// A position names the last character read when the problem was noticed. In
// {"name":"a","count":256} the number fills columns 21 to 23, so the error is at 23; the repeated
// key in {"name":"a","name":"b"} ends with its quote at 18. A container of the wrong type is read
// to its closing bracket first, which puts the map given for name at column 17, not 9. An earlier
// wrong value is held back until the rest has parsed, since a later syntax error replaces it.
INSTANTIATE_TEST_SUITE_P(
    Problems, ReaderCases,
    ::testing::Values(
        Case{"missing at the closing brace", "{\n\"count\":1\n}", "missing field `name` at line 3 column 1"},
        Case{"a known key twice, at the key", R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        Case{"wrong scalar", R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        Case{"out of range", R"({"name":"a","count":256})", "invalid value: integer `256`, expected u8 at line 1 column 23"},
        Case{"negative", R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 22"},
        Case{"fraction", R"({"name":"a","count":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 23"},
        Case{"a map for a scalar, at its end", R"({"name":{"a":[1]}})", "invalid type: map, expected a string at line 1 column 17"},
        Case{"a scalar for a record", R"({"name":"a","inner":1})", "invalid type: integer `1`, expected struct Inner at line 1 column 21"},
        Case{"a list for a record without the array form", R"([])", "invalid type: sequence, expected struct Thing at line 1 column 2"},
        Case{"array form too short", R"({"name":"a","inner":[]})", "invalid length 0, expected struct Inner with 2 elements at line 1 column 22"},
        Case{"array form too long", R"({"name":"a","inner":[true,null,3]})",
             "invalid length 3, expected fewer elements in array at line 1 column 33"},
        Case{"unknown variant", R"({"name":"a","kind":"One"})",
             "unknown variant `One`, expected one of `one`, `two` at line 1 column 24"},
        Case{"variant object with a value", R"({"name":"a","kind":{"two":1}})", "invalid type: integer `1`, expected unit at line 1 column 27"},
        Case{"variant object empty", R"({"name":"a","kind":{}})", "invalid length 0, expected map with a single key at line 1 column 21"},
        Case{"variant object with two keys", R"({"name":"a","kind":{"one":null,"two":null}})",
             "invalid length 2, expected map with a single key at line 1 column 36"},
        Case{"a syntax error later wins over an earlier wrong value", R"({"name":5,"count":})",
             "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 19"},
        Case{"trailing text", "{\"name\":\"a\"}\n x", "trailing characters at line 2 column 2"},
        Case{"two values", R"({"name":"a"} {})", "trailing characters at line 1 column 14"}));

// Positions count from 1, lines and columns; nothing read is column 1, never 0.
INSTANTIATE_TEST_SUITE_P(
    Ends, ReaderCases,
    ::testing::Values(
        Case{"empty body", "", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
        Case{"only white space, new line", " \n", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 2 column 1"},
        Case{"cut short", R"({"name":"a")", "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 11"}));

// A NUL byte ends nothing: after the value it is trailing, inside one a syntax error.
INSTANTIATE_TEST_SUITE_P(
    Nul, ReaderCases,
    ::testing::Values(
        Case{"after the value, then garbage", "{\"name\":\"a\"}\0garbage"s, "trailing characters at line 1 column 13"},
        Case{"after the value alone", "{\"name\":\"a\"} \0"s, "trailing characters at line 1 column 14"},
        Case{"where a value should be", "{\"name\":\0\"a\"}"s,
             "syntax error while parsing value - unexpected NUL byte; expected '[', '{', or a literal at line 1 column 9"},
        Case{"inside a string", "{\"name\":\"a\0\"}"s,
             "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000 "
             "at line 1 column 11"}));

// The byte 0xFF cannot occur in UTF-8, so finding it in the message would prove that body text was
// copied there. The last check makes sure the message still gives a position.
TEST(Reader, SyntaxErrorsNeverQuoteTheBody) {
  auto msg = read_thing("{\"name\": tru\xff}");
  EXPECT_EQ(msg.find('\xff'), std::string::npos) << msg;
  EXPECT_EQ(msg.find("last read"), std::string::npos) << msg;
  EXPECT_NE(msg.find(" at line 1 column "), std::string::npos) << msg;
}

// 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The second body hides the same
// pair under an unknown key, so skipping must check strings as well.
TEST(Reader, StringsMustBeUtf8EvenInSkippedValues) {
  EXPECT_TRUE(read_thing("{\"name\":\"\xc3\x28\"}").starts_with("syntax error while parsing value - invalid string"));
  EXPECT_TRUE(read_thing("{\"other\":\"\xc3\x28\",\"name\":\"a\"}").starts_with("syntax error while parsing value - invalid string"));
}

// The mark is three bytes, yet the error is at column 1. When it is allowed, the rest must read as
// if the mark were not there.
TEST(Reader, ByteOrderMarkOnlyWhereTheFormatAllowsIt) {
  const std::string body = "\xEF\xBB\xBF{\"name\":\"a\"}";
  EXPECT_EQ(read_thing(body), "unexpected byte order mark at line 1 column 1");
  EXPECT_EQ(read_thing(body, Options{.allow_bom = true}), "name=a count=0 list=[] flag=false note=- kind=9");
}

TEST(Reader, NestingIsLimitedAlsoInSkippedValues) {
  // The root object counts as one level, so depth - 1 brackets bring the total to depth. A depth
  // of 0 would wrap around in the subtraction.
  auto nested = [](std::size_t depth) {
    return "{\"name\":\"a\",\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // 128 levels is the deepest the default options accept.
  EXPECT_EQ(read_thing(nested(128)), "name=a count=0 list=[] flag=false note=- kind=9");
  // The text before the brackets is 16 characters long, so the 128th bracket, which opens level
  // 129, sits at column 144: the error comes at the bracket that goes too deep, before any closing
  // one.
  EXPECT_EQ(read_thing(nested(129)), "recursion limit exceeded at line 1 column 144");
  EXPECT_TRUE(read_thing(nested(4), Options{.max_depth = 3}).starts_with("recursion limit exceeded"));
}

// message() is the text the other tests compare; log_form() quotes the bare text and lists line
// and column apart. Without a position, both leave that part out altogether.
TEST(Reader, ErrorForms) {
  JsonError e{"missing field `x`", Position{2, 3}};
  EXPECT_EQ(e.message(), "missing field `x` at line 2 column 3");
  EXPECT_EQ(e.log_form(), "Error(\"missing field `x`\", line: 2, column: 3)");
  JsonError bare{"what", std::nullopt};
  EXPECT_EQ(bare.message(), "what");
  EXPECT_EQ(bare.log_form(), "Error(\"what\")");
}

}  // namespace
