#pragma once
// The one reader of outside JSON (release records, the settings file, the theme). It streams
// nlohmann-json's SAX events straight into the caller's variables, keeping the rules every
// format shares:
// - the body is one value, then only JSON white space (space, tab, line feed, carriage
//   return); a NUL byte ends nothing;
// - a known key given twice in one object is refused; unknown keys are skipped whatever their
//   value, and a skipped value is never built;
// - nesting deeper than `Options::max_depth` is refused; strings and keys must be UTF-8;
// - a UTF-8 byte-order mark is refused unless the format allows one;
// - a body that is not well-formed JSON fails with the syntax error even when a value before
//   it was already wrong, so one read gives one answer.
//
// A format declares what it reads as a tree of `Expect` values over its own variables, then
// adds its own rules on what was read:
//
//   std::string version;
//   std::optional<std::string> notes;
//   auto root = Expect::record("Release", {{"version", true, expect_string(version)},
//                                          {"notes", false, expect_optional_string(notes)}});
//   if (auto e = platform::json::read(body, root)) return e->message();
//   // e.g. "missing field `version` at line 1 column 2"
//
// Messages: "missing field `x`", "duplicate field `x`", "invalid type: <found>, expected
// <wanted>", "invalid value: <found>, expected <wanted>", "invalid length ...", "trailing
// characters", "recursion limit exceeded", or the parser's syntax message (which never quotes
// the body), each followed by " at line L column C". Lines and columns count from 1; the
// column is the number of bytes read on that line when the problem showed (a value's problem
// shows at its last byte, a missing field at the closing brace, a duplicate at its key).
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  bool operator==(const Position&) const = default;
};

// The reader's error: what went wrong, and where.
struct JsonError {
  std::string what;
  std::optional<Position> position;

  // what, then " at line {} column {}" when there is a position.
  std::string message() const;
  // Error("what", line: L, column: C)
  std::string log_form() const;
  bool operator==(const JsonError&) const = default;
};

// One scalar as the parser met it.
struct Scalar {
  enum class Type { Null, Bool, Unsigned, Signed, Float, String };
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  std::string_view text;  // a string's content, or a float as written; valid during the call
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"".
std::string describe(const Scalar& s);
// "invalid type: <describe(s)>, expected <expected>", and the same with "invalid value".
std::string invalid_type(const Scalar& s, std::string_view expected);
std::string invalid_value(const Scalar& s, std::string_view expected);

// What a reader of a value says: nothing when it took the value, else what was wrong (the
// reader adds the position).
using Problem = std::optional<std::string>;

struct Field;

// What one place of a document takes. Cheap to copy (copies share one node); a tree of them
// refers to the caller's variables, so it must not outlive them.
class Expect {
 public:
  using OnScalar = std::function<Problem(const Scalar&)>;

  // A scalar, given to `on_scalar`; an object or array here is "invalid type: map" (or
  // "sequence"), ", expected " and `expected`.
  static Expect scalar(std::string expected, OnScalar on_scalar);
  // An object with known keys `fields`: other keys are skipped, a known key given twice is
  // refused, and the first missing required key in table order is named at the object's end.
  // Anything else here is "invalid type: ..., expected struct <name>".
  static Expect record(std::string name, std::vector<Field> fields);
  // An array whose every element `element` reads; `expected` names it in type errors.
  static Expect sequence(std::string expected, Expect element);
  // One of `names`, as that string or as the one-entry object {"name": null}; `set` is given
  // the name's index.
  static Expect unit_variant(std::string name, std::vector<std::string> names, std::function<void(std::size_t)> set);

  // The record may also be written as an array of its values in field order: missing
  // trailing values that are optional are left alone; more values than fields are refused.
  Expect with_array_form() const;
  // Also takes null, calling `on_null`.
  Expect or_null(std::function<void()> on_null) const;

  struct Node;
  const Node& node() const { return *node_; }

 private:
  explicit Expect(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

struct Field {
  std::string_view key;
  bool required = false;
  Expect value;
};

// A string.
Expect expect_string(std::string& out);
// A string, or null (none).
Expect expect_optional_string(std::optional<std::string>& out);
// true or false.
Expect expect_bool(bool& out);
// An integer from 0 to `max` (no fraction or exponent); `name` is the wanted type's name.
Expect expect_unsigned(std::uint64_t max, std::string name, std::function<void(std::uint64_t)> set);
// An integer that fits T: "u8", "u16", "u32" or "u64" in its errors.
template <class T>
Expect expect_uint(T& out) {
  static_assert(std::is_unsigned_v<T>);
  const char* name = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
  return expect_unsigned(std::numeric_limits<T>::max(), name, [&out](std::uint64_t v) { out = static_cast<T>(v); });
}

struct Options {
  bool allow_bom = false;       // skip a UTF-8 byte-order mark at the start
  std::size_t max_depth = 128;  // objects and arrays inside each other
};

// Reads `body` as one value read by `root`. Nothing on success, else the first problem.
std::optional<JsonError> read(std::string_view body, const Expect& root, const Options& options = {});
std::optional<JsonError> read(std::span<const std::uint8_t> body, const Expect& root, const Options& options = {});

}  // namespace platform::json
