/*
 * Parses a body into a Value tree whose nodes remember how many bytes had been read when they
 * ended. Document::parse copies the text and runs the SAX parser over a CountingIterator, which
 * advances a counter that TreeBuilder reads at its events. Open containers wait on a stack and
 * join their parent when they close; the outermost value becomes the root. position_at later turns
 * a byte count into line and column by scanning the copied text.
 */
#include "marrowby_vi_releases/json.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace marrowby_vi_releases::json {

std::string JsonError::message() const {
  if (!position) return what;
  return fmt::format("{} at line {} column {}", what, position->line, position->column);
}

std::string JsonError::log_form() const {
  if (!position) return fmt::format("Error({:?})", what);
  return fmt::format("Error({:?}, line: {}, column: {})", what, position->line, position->column);
}

namespace {

constexpr std::size_t MAX_DEPTH = 128;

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
    // Copies of the iterator share one counter through this pointer, so the count follows the
    // parser even though it works on its own copy. The end iterator has no counter.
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

using nlohmann::json;

// Handlers return true to continue and false to stop the parse. The builder borrows both the
// counter and the text, so they must outlive it.
class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  TreeBuilder(const std::size_t* taken, std::string_view text) : taken_(taken), text_(text) {}

  bool null() override { return scalar(Value{}); }
  bool boolean(bool v) override {
    Value x;
    x.type = Value::Type::Bool;
    x.boolean = v;
    return scalar(std::move(x));
  }
  bool number_integer(number_integer_t v) override {
    Value x;
    x.type = Value::Type::Signed;
    x.signed_value = v;
    return number(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x;
    x.type = Value::Type::Unsigned;
    x.unsigned_value = v;
    return number(std::move(x));
  }
  bool number_float(number_float_t, const string_t& s) override {
    Value x;
    x.type = Value::Type::Float;
    // The text as written is kept and the converted double ignored, so no digits are lost to
    // rounding.
    x.text = s;
    return number(std::move(x));
  }
  bool string(string_t& s) override {
    Value x;
    x.type = Value::Type::String;
    x.text = std::move(s);
    return scalar(std::move(x));
  }
  bool binary(binary_t&) override { return scalar(Value{}); }  // not produced by the text parser

  bool start_object(std::size_t) override { return open(Value::Type::Object); }
  bool key(string_t& k) override {
    Member m;
    m.key = std::move(k);
    m.key_end = *taken_;
    // The member enters with a Null value, which place() overwrites once its value is complete. A
    // repeated key gets a second entry.
    stack_.back().members.push_back(std::move(m));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Type::Array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_at_ = position;
    // With the root placed and nothing open, only the check for the end of input can still fail,
    // so the parser's own wording is replaced.
    if (root_done_ && stack_.empty()) {
      error_ = "trailing characters";
    } else {
      error_ = syntax_text(ex.what());
    }
    return false;
  }

  bool root_done() const { return root_done_; }
  Value take_root() { return std::move(root_); }
  std::optional<std::string> error() const { return error_; }
  std::size_t error_at() const { return error_at_; }

 private:
  // The parser's text without its prefix and without the bytes it quotes from the body.
  static std::string syntax_text(std::string_view what) {
    constexpr std::string_view marker = ": syntax error while parsing ";
    auto at = what.find(marker);
    std::string out = at == std::string_view::npos ? std::string(what) : "syntax error while parsing " + std::string(what.substr(at + marker.size()));
    auto last = out.find("; last read: '");
    // The 14 skips the searched text itself, so the search for the closing quote starts inside the
    // quoted bytes. "object; last read: 'x'; expected '}'" becomes "object; expected '}'"; without
    // a following part, everything from the quotation on is cut.
    if (last != std::string::npos) {
      auto close = out.find("'; ", last + 14);
      if (close == std::string::npos) {
        out.erase(last);
      } else {
        out.erase(last, close + 1 - last);
      }
    }
    return out;
  }

  // The lexer reads one byte past a number to see where it ends (none at the end of the
  // body); a number ends in a digit, so that byte is easy to tell.
  bool number(Value v) {
    std::size_t end = *taken_;
    // In `[12,3]` the event for 12 comes after 4 bytes, the last being the comma, so the end
    // becomes 3. For a body of just `12` the count is 2 and the last byte a digit, so it stays.
    if (end > 0 && end <= text_.size() && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    v.end = end;
    return place(std::move(v));
  }
  bool scalar(Value v) {
    v.end = *taken_;
    return place(std::move(v));
  }
  bool open(Value::Type type) {
    // The size counts containers already open: the 128th still opens and the 129th is refused.
    // This also bounds the recursion when nested Values are destroyed.
    if (stack_.size() >= MAX_DEPTH) {
      error_ = "recursion limit exceeded";
      error_at_ = *taken_;
      return false;
    }
    Value v;
    v.type = type;
    stack_.push_back(std::move(v));
    return true;
  }
  bool close() {
    Value v = std::move(stack_.back());
    // The container must leave the stack before place(), which takes the top entry as the parent.
    stack_.pop_back();
    v.end = *taken_;
    return place(std::move(v));
  }
  bool place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      root_done_ = true;
      return true;
    }
    Value& parent = stack_.back();
    if (parent.type == Value::Type::Object) {
      // The latest key is the one waiting for this value, since key() runs before its value and
      // nested containers gather their members in their own stack entry.
      parent.members.back().value = std::move(v);
    } else {
      parent.items.push_back(std::move(v));
    }
    return true;
  }

  const std::size_t* taken_;
  std::string_view text_;
  std::vector<Value> stack_;
  Value root_;
  bool root_done_ = false;
  std::optional<std::string> error_;
  std::size_t error_at_ = 0;
};

}  // namespace

tl::expected<Document, JsonError> Document::parse(std::span<const std::uint8_t> body) {
  return parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

tl::expected<Document, JsonError> Document::parse(std::string_view body) {
  Document doc;
  doc.text_.assign(body);
  std::size_t taken = 0;
  const char* begin = doc.text_.data();
  const char* end = begin + doc.text_.size();
  // The iterators and the builder point into doc's own copy of the text, so it must not change
  // until parsing ends.
  TreeBuilder builder(&taken, doc.text_);
  // The last two arguments make the parser insist on the end of input after the value and refuse
  // comments.
  bool ok = json::sax_parse(CountingIterator(begin, &taken), CountingIterator(end, nullptr), &builder,
                            nlohmann::json::input_format_t::json, true, false);
  if (!ok || !builder.root_done()) {
    auto what = builder.error().value_or("EOF while parsing a value");
    return tl::unexpected(doc.error_at(builder.error() ? builder.error_at() : taken, std::move(what)));
  }
  doc.root_ = builder.take_root();
  return doc;
}

Position Document::position_at(std::size_t bytes_read) const {
  // The parser's count can include its read at the end of input, one past the last byte; the clamp
  // keeps the loop inside the text.
  bytes_read = std::min(bytes_read, text_.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < bytes_read; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = bytes_read - line_start;
  return p;
}

JsonError Document::error_at(std::size_t bytes_read, std::string what) const {
  return JsonError{std::move(what), position_at(bytes_read)};
}

}  // namespace marrowby_vi_releases::json
