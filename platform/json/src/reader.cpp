/*
 * Feeds the body to nlohmann-json's SAX parser and matches the event stream against a tree of
 * nodes. The parser pulls bytes through an iterator that counts them; its events reach a handler
 * holding a stack of frames, one per open object or array. Before a value is read, the frame on
 * top names the node for it, or none when the value is skipped. Scalars go straight to the node's
 * callback, so a read that fails late may already have changed some of the caller's variables. The
 * first reading problem is kept while parsing goes on, and a final step picks which error is
 * returned.
 */
#include "platform/json/reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace platform::json {

std::string JsonError::message() const {
  if (!position) return what;
  return fmt::format("{} at line {} column {}", what, position->line, position->column);
}

// The `{:?}` format quotes and escapes the text, giving for example Error("missing field `a`",
// line: 1, column: 2); without a position the line and column are left out.
std::string JsonError::log_form() const {
  if (!position) return fmt::format("Error({:?})", what);
  return fmt::format("Error({:?}, line: {}, column: {})", what, position->line, position->column);
}

std::string describe(const Scalar& s) {
  switch (s.type) {
    case Scalar::Type::Null:
      return "null";
    case Scalar::Type::Bool:
      return fmt::format("boolean `{}`", s.boolean);
    case Scalar::Type::Unsigned:
      return fmt::format("integer `{}`", s.unsigned_value);
    case Scalar::Type::Signed:
      return fmt::format("integer `{}`", s.signed_value);
    case Scalar::Type::Float:
      return fmt::format("floating point `{}`", s.text);
    case Scalar::Type::String:
      // Strings leave the switch for the return below, so the function ends in a return for every
      // type.
      break;
  }
  return fmt::format("string {:?}", s.text);
}

std::string invalid_type(const Scalar& s, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(s), expected);
}

std::string invalid_value(const Scalar& s, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(s), expected);
}

// One struct serves all kinds. `kind` decides which containers the node accepts, while `on_scalar`
// decides about scalars independently; that split lets `or_null` make a record nullable without
// changing its kind.
struct Expect::Node {
  enum class Kind { Scalar, Record, Sequence, Variant, Unit };
  Kind kind = Kind::Scalar;
  std::string expected;  // in type errors: "a string", "u8", "struct Download"
  OnScalar on_scalar;    // empty: scalars are refused
  std::string name;      // Record, Variant
  // Order matters: it decides which missing field is named first and which field a value belongs
  // to in the array form.
  std::vector<Field> fields;
  bool array_form = false;
  std::shared_ptr<Node> element;  // Sequence
  std::vector<std::string> variants;
  std::function<void(std::size_t)> set_variant;
};

Expect Expect::scalar(std::string expected, OnScalar on_scalar) {
  auto n = std::make_shared<Node>();
  n->expected = std::move(expected);
  n->on_scalar = std::move(on_scalar);
  return Expect(std::move(n));
}

Expect Expect::record(std::string name, std::vector<Field> fields) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Record;
  // Built before `name` is moved from on the next line. `on_scalar` stays empty, so a scalar in a
  // record's place is refused with this text.
  n->expected = "struct " + name;
  n->name = std::move(name);
  n->fields = std::move(fields);
  return Expect(std::move(n));
}

Expect Expect::sequence(std::string expected, Expect element) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Sequence;
  n->expected = std::move(expected);
  // Shares the element's node, so it lives as long as this one even after the caller's `Expect` is
  // gone.
  n->element = std::move(element.node_);
  return Expect(std::move(n));
}

namespace {
std::string variant_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", n);
  }
  return out;
}

// Serves both spellings of a variant: the string value, through the node's `on_scalar`, and the
// key of the one-entry object. In the object form the setter therefore runs at the key, before the
// value is known to be null.
Problem pick_variant(const Expect::Node& n, std::string_view text) {
  auto it = std::find(n.variants.begin(), n.variants.end(), text);
  if (it == n.variants.end()) return fmt::format("unknown variant `{}`, expected one of {}", text, variant_list(n.variants));
  n.set_variant(static_cast<std::size_t>(it - n.variants.begin()));
  return std::nullopt;
}
}  // namespace

Expect Expect::unit_variant(std::string name, std::vector<std::string> names, std::function<void(std::size_t)> set) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Variant;
  n->expected = "enum " + name;
  n->name = std::move(name);
  n->variants = std::move(names);
  n->set_variant = std::move(set);
  // The callback is stored inside the node it points to, so a raw pointer is valid whenever it
  // runs. A shared pointer here would make the node own itself and never be freed.
  const Node* self = n.get();
  n->on_scalar = [self](const Scalar& s) -> Problem {
    if (s.type != Scalar::Type::String) return invalid_type(s, self->expected);
    return pick_variant(*self, s.text);
  };
  return Expect(std::move(n));
}

Expect Expect::with_array_form() const {
  // Changes the shared node, so existing copies of this `Expect` take the array form too, although
  // the method is const.
  node_->array_form = true;
  return *this;
}

Expect Expect::or_null(std::function<void()> on_null) const {
  // The old callback is wrapped and not replaced: null goes to `on_null`, other scalars to the old
  // one. On a record or sequence there is no old one, so the fallback below gives the usual type
  // error. Like `with_array_form`, this alters the node all copies share.
  OnScalar inner = std::move(node_->on_scalar);
  const Node* self = node_.get();
  node_->on_scalar = [self, inner = std::move(inner), on_null = std::move(on_null)](const Scalar& s) -> Problem {
    if (s.type == Scalar::Type::Null) {
      on_null();
      return std::nullopt;
    }
    if (inner) return inner(s);
    return invalid_type(s, self->expected);
  };
  return *this;
}

Expect expect_string(std::string& out) {
  return Expect::scalar("a string", [&out](const Scalar& s) -> Problem {
    if (s.type != Scalar::Type::String) return invalid_type(s, "a string");
    // Copies the characters, since the view is valid during the call only.
    out.assign(s.text);
    return std::nullopt;
  });
}

Expect expect_optional_string(std::optional<std::string>& out) {
  return Expect::scalar("a string", [&out](const Scalar& s) -> Problem {
    if (s.type == Scalar::Type::Null) {
      // An explicit null clears an earlier value; a key that is absent never gets here, so `out`
      // then keeps what the caller put in it.
      out.reset();
      return std::nullopt;
    }
    if (s.type != Scalar::Type::String) return invalid_type(s, "a string");
    out.emplace(s.text);
    return std::nullopt;
  });
}

Expect expect_bool(bool& out) {
  return Expect::scalar("a boolean", [&out](const Scalar& s) -> Problem {
    if (s.type != Scalar::Type::Bool) return invalid_type(s, "a boolean");
    out = s.boolean;
    return std::nullopt;
  });
}

Expect expect_unsigned(std::uint64_t max, std::string name, std::function<void(std::uint64_t)> set) {
  // A separate copy, because `name` itself is moved into the callback within the same call.
  std::string expected = name;
  return Expect::scalar(std::move(expected), [max, name = std::move(name), set = std::move(set)](const Scalar& s) -> Problem {
    if (s.type == Scalar::Type::Unsigned) {
      // With a `max` of 255 and the name "u8", 256 gives "invalid value: integer `256`, expected
      // u8".
      if (s.unsigned_value > max) return invalid_value(s, name);
      set(s.unsigned_value);
      return std::nullopt;
    }
    if (s.type == Scalar::Type::Signed) {
      // The parser reports integers written with a minus sign as signed, so -1 is refused here
      // while -0 arrives as 0 and is taken. The sign test must come first, as the cast would turn
      // a negative into a huge number.
      if (s.signed_value < 0 || static_cast<std::uint64_t>(s.signed_value) > max) return invalid_value(s, name);
      set(static_cast<std::uint64_t>(s.signed_value));
      return std::nullopt;
    }
    // Integers too large for 64 bits also end here: the parser hands them over as floats, so they
    // are a type error and not a value error.
    return invalid_type(s, name);
  });
}

namespace {

using Node = Expect::Node;
using nlohmann::json;

// An input iterator over the body that counts the bytes the parser has taken, so each SAX
// event knows where in the text it stands.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, std::size_t* taken) : p_(p), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    // The count lives behind a pointer because the parser works on copies of the iterator; all of
    // them add to the same total. The end iterator has no counter.
    if (taken_) ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  std::size_t* taken_ = nullptr;
};

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value a one-entry variant object holds.
const Node& unit_node() {
  // Built on first use and shared by later reads, which works because it refers to no caller's
  // variable. Its kind matches neither container in `open`, so an object or array in this place is
  // a type error.
  static const Node node = [] {
    Node n;
    n.kind = Node::Kind::Unit;
    n.expected = "unit";
    n.on_scalar = [](const Scalar& s) -> Problem {
      if (s.type != Scalar::Type::Null) return invalid_type(s, "unit");
      return std::nullopt;
    };
    return n;
  }();
  return node;
}

// Returning false from an event stops the parser, so that is kept for syntax errors and the depth
// limit, both recorded in `syntax_`. Reading problems go through `fail` and return true.
class StreamReader final : public nlohmann::json_sax<json> {
 public:
  StreamReader(std::string_view text, const Node& root, const Options& options, const std::size_t* taken)
      : text_(text), root_(root), options_(options), taken_(taken) {}

  // A default `Scalar` is already null. Literals and strings end at their own last byte, so the
  // raw count is their end; numbers need `number_end`.
  bool null() override { return scalar(Scalar{}, *taken_); }
  bool boolean(bool v) override {
    Scalar s;
    s.type = Scalar::Type::Bool;
    s.boolean = v;
    return scalar(s, *taken_);
  }
  bool number_integer(number_integer_t v) override {
    Scalar s;
    s.type = Scalar::Type::Signed;
    s.signed_value = v;
    return scalar(s, number_end());
  }
  bool number_unsigned(number_unsigned_t v) override {
    Scalar s;
    s.type = Scalar::Type::Unsigned;
    s.unsigned_value = v;
    return scalar(s, number_end());
  }
  bool number_float(number_float_t, const string_t& text) override {
    Scalar s;
    s.type = Scalar::Type::Float;
    // The text as written is kept and the parsed number ignored, so a message shows 1.50 and not
    // 1.5.
    s.text = text;
    return scalar(s, number_end());
  }
  bool string(string_t& v) override {
    Scalar s;
    s.type = Scalar::Type::String;
    s.text = v;
    return scalar(s, *taken_);
  }
  bool binary(binary_t&) override { return scalar(Scalar{}, *taken_); }  // not produced by the text parser

  bool start_object(std::size_t) override { return open(Frame::Object); }
  bool start_array(std::size_t) override { return open(Frame::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // Without this reset, the value of an unknown key would go to the reader of the key before it.
    f.next = nullptr;
    if (failed() || !f.node) return true;
    const Node& n = *f.node;
    if (n.kind == Node::Kind::Variant) {
      // The first key makes the count 1 and a second makes it 2. Later keys return early because
      // the read has failed by then, so the fixed 2 in the message is right.
      if (++f.count > 1) return fail(*taken_, "invalid length 2, expected map with a single key");
      if (auto p = pick_variant(n, k)) return fail(*taken_, std::move(*p));
      f.next = &unit_node();
      return true;
    }
    // `open` gives an object's frame a node only for a variant or a record, so this is a record
    // and `seen` has one entry per field. If no field matches, `next` stays null and the value is
    // skipped.
    for (std::size_t i = 0; i < n.fields.size(); ++i) {
      if (n.fields[i].key != k) continue;
      if (f.seen[i]) return fail(*taken_, fmt::format("duplicate field `{}`", k));
      f.seen[i] = true;
      f.next = &n.fields[i].value.node();
      break;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    syntax_at_ = position;
    if (root_done_ && stack_.empty()) {
      syntax_ = "trailing characters";
    } else {
      syntax_ = syntax_text(ex.what());
      // The parser takes a NUL byte for the end of the input; name it for what it is.
      if (position >= 1 && position <= text_.size() && text_[position - 1] == '\0') {
        // 12 is the length of "end of input". For `[1,` followed by a NUL, position is 4 and
        // text_[3] is the NUL, so "unexpected end of input" becomes "unexpected NUL byte".
        // Messages without the phrase stay as they are.
        auto at = syntax_->find("end of input");
        if (at != std::string::npos) syntax_->replace(at, 12, "NUL byte");
      }
    }
    return false;
  }

  // The outcome once the parser has returned `ok`.
  std::optional<JsonError> finish(bool ok) {
    // Checked before `error_`, so a syntax error or the depth limit wins over a reading problem
    // met earlier.
    if (syntax_) return error_at(syntax_at_, *syntax_);
    if (!ok || !root_done_) return error_at(*taken_, "EOF while parsing a value");
    // The parser stops at a NUL byte as at the end: only white space may follow the value.
    for (std::size_t i = root_end_; i < text_.size(); ++i) {
      // For `5`, NUL, the root ends at 1 and text_[1] is the NUL, so the error is at column 2.
      // This too takes precedence over `error_`.
      if (!is_white_space(text_[i])) return error_at(i + 1, "trailing characters");
    }
    return error_;
  }

  JsonError error_at(std::size_t bytes_read, std::string what) const {
    bytes_read = std::min(bytes_read, text_.size());
    Position p;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < bytes_read; ++i) {
      if (text_[i] == '\n') {
        ++p.line;
        line_start = i + 1;
      }
    }
    p.column = std::max<std::size_t>(1, bytes_read - line_start);
    return JsonError{std::move(what), p};
  }

 private:
  // The state of one open object or array. A frame is pushed for skipped containers as well, so
  // that depth and nesting stay right.
  struct Frame {
    enum Kind { Object, Array };
    Kind kind = Object;
    const Node* node = nullptr;  // nullptr: skipped
    std::vector<bool> seen;       // Record: the fields met so far
    std::size_t count = 0;        // Array: values met; Variant object: keys met
    const Node* next = nullptr;   // Object: the reader of the value after the last key
    std::optional<std::string> wrong_type;  // shown at the container's end
  };

  bool failed() const { return error_.has_value(); }

  // The reader of the next value; nullptr to skip it.
  const Node* take_slot() {
    // Must run once per value, since in an array it moves the count forward. The count also grows
    // for values beyond the last field, which `close` needs for its length check.
    if (stack_.empty()) return &root_;
    Frame& f = stack_.back();
    if (f.kind == Frame::Object) return failed() ? nullptr : f.next;
    std::size_t index = f.count++;
    if (failed() || !f.node) return nullptr;
    if (f.node->kind == Node::Kind::Sequence) return f.node->element.get();
    if (index < f.node->fields.size()) return &f.node->fields[index].value.node();
    return nullptr;  // more values than fields: counted, refused at the end
  }

  bool fail(std::size_t at, std::string what) {
    if (!failed()) error_ = error_at(at, std::move(what));
    return true;  // go on to the end: a syntax error further on is the answer then
  }

  // Called when a value has ended. An empty stack means it was the root, whose end `finish` uses
  // to check what follows.
  void placed(std::size_t end) {
    if (!stack_.empty()) return;
    root_done_ = true;
    root_end_ = end;
  }

  bool scalar(const Scalar& s, std::size_t end) {
    const Node* n = take_slot();
    placed(end);
    if (!n || failed()) return true;
    if (!n->on_scalar) return fail(end, invalid_type(s, n->expected));
    if (auto p = n->on_scalar(s)) return fail(end, std::move(*p));
    return true;
  }

  bool open(Frame::Kind kind) {
    // Tested before the node is looked up, so skipped containers count towards the limit too. With
    // a limit of 128, the 129th container inside the others is refused.
    if (stack_.size() >= options_.max_depth) {
      syntax_ = "recursion limit exceeded";
      syntax_at_ = *taken_;
      return false;
    }
    // Asks the parent's frame, so it has to come before the new frame is pushed.
    const Node* n = take_slot();
    Frame f;
    f.kind = kind;
    if (n && !failed()) {
      bool fits = kind == Frame::Object
                      ? n->kind == Node::Kind::Record || n->kind == Node::Kind::Variant
                      : n->kind == Node::Kind::Sequence || (n->kind == Node::Kind::Record && n->array_form);
      if (fits) {
        f.node = n;
        if (kind == Frame::Object && n->kind == Node::Kind::Record) f.seen.assign(n->fields.size(), false);
      } else {
        // Held until the container closes so that the error gets the position of its last byte.
        // The frame's node stays null, so everything inside is skipped.
        f.wrong_type = fmt::format("invalid type: {}, expected {}", kind == Frame::Object ? "map" : "sequence", n->expected);
      }
    }
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    Frame f = std::move(stack_.back());
    // Popped before `placed`, which takes an empty stack as the sign that the root has ended.
    stack_.pop_back();
    const std::size_t end = *taken_;
    placed(end);
    if (failed()) return true;
    if (f.wrong_type) return fail(end, std::move(*f.wrong_type));
    if (!f.node) return true;
    const Node& n = *f.node;
    if (n.kind == Node::Kind::Variant) {
      if (f.count == 0) return fail(end, "invalid length 0, expected map with a single key");
      return true;
    }
    // A sequence has no rule on its length, so an empty array passes.
    if (n.kind != Node::Kind::Record) return true;
    if (f.kind == Frame::Object) {
      for (std::size_t i = 0; i < n.fields.size(); ++i) {
        if (n.fields[i].required && !f.seen[i]) return fail(end, fmt::format("missing field `{}`", n.fields[i].key));
      }
      return true;
    }
    // Array form. With a required `version` and an optional `notes`, three values fail here with
    // length 3. One value passes, as the loop below finds just `notes` left over, and `[]` fails
    // with "invalid length 0, expected struct Release with 2 elements".
    if (f.count > n.fields.size()) return fail(end, fmt::format("invalid length {}, expected fewer elements in array", f.count));
    for (std::size_t i = f.count; i < n.fields.size(); ++i) {
      if (n.fields[i].required) {
        return fail(end, fmt::format("invalid length {}, expected struct {} with {} elements", f.count, n.name, n.fields.size()));
      }
    }
    return true;
  }

  // The lexer reads one byte past a number to see where it ends (none at the end of the
  // body); a number ends in a digit, so that byte is easy to tell.
  std::size_t number_end() const {
    // In `[12]` the lexer has read 4 bytes when it reports 12; the last is `]`, so the end is 3.
    // For a body of just `12` the last byte read is a digit and the end stays 2.
    std::size_t end = *taken_;
    if (end > 0 && end <= text_.size() && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    return end;
  }

  // The parser's text without its prefix and without the bytes it quotes from the body.
  static std::string syntax_text(std::string_view what) {
    constexpr std::string_view marker = ": syntax error while parsing ";
    auto at = what.find(marker);
    std::string out = at == std::string_view::npos ? std::string(what)
                                                    : "syntax error while parsing " + std::string(what.substr(at + marker.size()));
    auto last = out.find("; last read: '");
    if (last != std::string::npos) {
      // 14 is the length of the searched text, so the search starts inside the quote. "; last
      // read: 'ab'; expected ']'" is cut to "; expected ']'"; when nothing follows the quote, the
      // rest of the message is dropped.
      auto close = out.find("'; ", last + 14);
      if (close == std::string::npos) {
        out.erase(last);
      } else {
        out.erase(last, close + 1 - last);
      }
    }
    return out;
  }

  std::string_view text_;
  const Node& root_;
  const Options& options_;
  const std::size_t* taken_;
  std::vector<Frame> stack_;
  bool root_done_ = false;
  std::size_t root_end_ = 0;
  std::optional<JsonError> error_;  // the first reading problem
  // Also holds the depth-limit message; `syntax_at_` is its byte count.
  std::optional<std::string> syntax_;
  std::size_t syntax_at_ = 0;
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

std::optional<JsonError> read(std::span<const std::uint8_t> body, const Expect& root, const Options& options) {
  return read(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), root, options);
}

std::optional<JsonError> read(std::string_view body, const Expect& root, const Options& options) {
  // Shared by the iterators and the reader: the parser advances it, and the reader looks at it
  // during events.
  std::size_t taken = 0;
  StreamReader reader(body, root.node(), options, &taken);
  // The parser skips a byte-order mark by itself; most formats allow none.
  if (!options.allow_bom && body.starts_with(kBom)) return reader.error_at(1, "unexpected byte order mark");
  const char* begin = body.data();
  const char* end = begin + body.size();
  bool ok = json::sax_parse(CountingIterator(begin, &taken), CountingIterator(end, nullptr), &reader,
                            json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  return reader.finish(ok);
}

}  // namespace platform::json
