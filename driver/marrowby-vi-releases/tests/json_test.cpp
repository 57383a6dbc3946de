/*
 * Checks the JSON tree that the manifest readers build on: repeated members, source positions,
 * number kinds and the wording of syntax errors. Each test parses one small text and then looks at
 * the root or at the error.
 */
#include "marrowby_vi_releases/json.hpp"

#include <gtest/gtest.h>

namespace {

using marrowby_vi_releases::json::Document;
using marrowby_vi_releases::json::Position;
using marrowby_vi_releases::json::Value;

TEST(JsonTree, KeepsEveryMemberInOrderWithWhereItEnded) {
  auto doc = Document::parse(std::string_view("{\"a\": 1, \"b\": [true, null],\n \"a\": \"x\"}"));
  ASSERT_TRUE(doc) << doc.error().message();
  const Value& root = doc->root();
  ASSERT_EQ(root.type, Value::Type::Object);
  // Both "a" members are kept, which is what lets a reader report a duplicate instead of silently
  // taking one.
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].key, "a");
  EXPECT_EQ(root.members[2].key, "a");
  EXPECT_EQ(root.members[2].value.text, "x");
  EXPECT_EQ(root.members[1].value.items.size(), 2u);
  // Lines and columns count from 1. The second line starts with a blank, so the key's closing
  // quote is column 4 and the final brace column 10.
  EXPECT_EQ(doc->position_at(root.members[2].key_end), (Position{2, 4}));
  EXPECT_EQ(doc->position_at(root.end), (Position{2, 10}));
}

TEST(JsonTree, NumbersKeepTheirKind) {
  auto doc = Document::parse(std::string_view("[0, -3, 18446744073709551615, 18446744073709551616, 1e2, 2.50]"));
  ASSERT_TRUE(doc);
  const auto& items = doc->root().items;
  EXPECT_EQ(items[0].type, Value::Type::Unsigned);
  EXPECT_EQ(items[1].type, Value::Type::Signed);
  EXPECT_EQ(items[2].unsigned_value, 18446744073709551615ull);
  // One above the largest 64-bit value turns into a Float instead of wrapping to 0.
  EXPECT_EQ(items[3].type, Value::Type::Float);
  EXPECT_EQ(items[4].text, "1e2");
  // The source spelling survives, trailing zero included, so messages can quote a number as
  // written.
  EXPECT_EQ(items[5].text, "2.50");
}

TEST(JsonTree, SyntaxErrorsDoNotQuoteTheBody) {
  auto doc = Document::parse(std::string_view("{\"a\": tru\xff}"));
  ASSERT_FALSE(doc);
  // The stray byte is not valid UTF-8 and must not leak into messages; nor may the library's "last
  // read" excerpt, which quotes the input.
  EXPECT_EQ(doc.error().message().find('\xff'), std::string::npos) << doc.error().message();
  EXPECT_EQ(doc.error().message().find("last read"), std::string::npos) << doc.error().message();
  EXPECT_TRUE(doc.error().position);
}

TEST(JsonTree, InvalidUtf8InAStringIsRefused) {
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  auto doc = Document::parse(std::string_view("{\"a\": \"\xc3\x28\"}"));
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().what.starts_with("syntax error while parsing value - invalid string")) << doc.error().what;
}

}  // namespace
