#pragma once
// The JSON reading of the release records: nlohmann-json's SAX parser builds a small tree that
// keeps every member of an object (duplicates too) and where each value ended, so the record
// readers can refuse a key given twice and name the line and column of every problem.
//
// Messages follow one pattern: "missing field `x`", "duplicate field `x`",
// "invalid type: <what was found>, expected <what was wanted>", "invalid value: ...",
// "invalid length ...", "trailing characters", or the parser's own syntax message, each
// followed by " at line L column C" (1-based; the column counts the bytes read on that line).
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marrowby_vi_releases::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// The JSON reader's error: what went wrong, and where.
struct JsonError {
  std::string what;
  std::optional<Position> position;

  // what, then " at line {} column {}" when there is a position.
  std::string message() const;
  std::string log_form() const;
  bool operator==(const JsonError&) const = default;
};

struct Member;

struct Value {
  enum class Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  std::string text;  // a string's content, or a float's text as written
  std::vector<Value> items;
  std::vector<Member> members;  // in document order, duplicates kept
  std::size_t end = 0;          // bytes read when the value was complete
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // bytes read when the key was complete
  Value value;
};

// A parsed body: the tree, and the text it came from (for positions).
class Document {
 public:
  // Parses the whole body: one value, then only JSON whitespace. Nesting is limited to 128.
  static tl::expected<Document, JsonError> parse(std::span<const std::uint8_t> body);
  static tl::expected<Document, JsonError> parse(std::string_view body);

  const Value& root() const { return root_; }
  Position position_at(std::size_t bytes_read) const;
  JsonError error_at(std::size_t bytes_read, std::string what) const;

 private:
  std::string text_;
  Value root_;
};

}  // namespace marrowby_vi_releases::json
