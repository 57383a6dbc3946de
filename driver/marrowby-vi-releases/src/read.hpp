#pragma once
// Typed reading over the JSON tree: the field tables of the records, with the reader's messages.
#include "marrowby_vi_releases/json.hpp"

#include <functional>
#include <limits>
#include <span>

namespace marrowby_vi_releases::json {

using Check = std::optional<JsonError>;  // empty: fine

class Reader {
 public:
  explicit Reader(const Document& doc) : doc_(doc) {}
  const Document& doc() const { return doc_; }

  JsonError at(const Value& v, std::string what) const { return doc_.error_at(v.end, std::move(what)); }
  JsonError invalid_type(const Value& v, std::string_view expected) const;
  JsonError invalid_value(const Value& v, std::string_view expected) const;

  Check string(const Value& v, std::string& out) const;
  // A string or null (none).
  Check optional_string(const Value& v, std::optional<std::string>& out) const;
  Check boolean(const Value& v, bool& out) const;
  // An integer from 0 to `max`; `name` is the expected type's name ("u8", "u16", "u32").
  Check unsigned_int(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out) const;

  template <class T>
  Check uint(const Value& v, T& out) const {
    std::uint64_t x = 0;
    auto name = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    if (auto e = unsigned_int(v, std::numeric_limits<T>::max(), name, x)) return e;
    out = static_cast<T>(x);
    return std::nullopt;
  }

 private:
  const Document& doc_;
};

struct Field {
  std::string_view key;
  bool required;
  std::function<Check(const Value&)> read;
};

// Reads a record: an object whose known keys are `fields` (others ignored, a known key twice
// refused, the first missing required key in table order named), or, with `array_form`, also
// an array holding the values in table order.
Check read_record(const Reader& r, const Value& v, std::string_view struct_name, std::span<const Field> fields,
                  bool array_form);

}  // namespace marrowby_vi_releases::json

namespace marrowby_vi_releases {
struct Download;
namespace json {
// A `Download`: "href" and "sha256", both required texts; also as a two-element array.
Check read_download(const Reader& r, const Value& v, Download& out);
}  // namespace json
}  // namespace marrowby_vi_releases
