#include "read.hpp"

#include <fmt/format.h>

namespace marrowby_vi_releases::json {

namespace {
std::string unexpected(const Value& v) {
  switch (v.type) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return fmt::format("boolean `{}`", v.boolean);
    case Value::Type::Unsigned:
      return fmt::format("integer `{}`", v.unsigned_value);
    case Value::Type::Signed:
      return fmt::format("integer `{}`", v.signed_value);
    case Value::Type::Float:
      return fmt::format("floating point `{}`", v.text);
    case Value::Type::String:
      return fmt::format("string {:?}", v.text);
    case Value::Type::Array:
      return "sequence";
    case Value::Type::Object:
      return "map";
  }
  return "value";
}
}  // namespace

JsonError Reader::invalid_type(const Value& v, std::string_view expected) const {
  return at(v, fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}

JsonError Reader::invalid_value(const Value& v, std::string_view expected) const {
  return at(v, fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
}

Check Reader::string(const Value& v, std::string& out) const {
  if (v.type != Value::Type::String) return invalid_type(v, "a string");
  out = v.text;
  return std::nullopt;
}

Check Reader::optional_string(const Value& v, std::optional<std::string>& out) const {
  if (v.type == Value::Type::Null) {
    out.reset();
    return std::nullopt;
  }
  if (v.type != Value::Type::String) return invalid_type(v, "a string");
  out = v.text;
  return std::nullopt;
}

Check Reader::boolean(const Value& v, bool& out) const {
  if (v.type != Value::Type::Bool) return invalid_type(v, "a boolean");
  out = v.boolean;
  return std::nullopt;
}

Check Reader::unsigned_int(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out) const {
  if (v.type == Value::Type::Unsigned) {
    if (v.unsigned_value > max) return invalid_value(v, name);
    out = v.unsigned_value;
    return std::nullopt;
  }
  if (v.type == Value::Type::Signed) {
    if (v.signed_value < 0 || static_cast<std::uint64_t>(v.signed_value) > max) return invalid_value(v, name);
    out = static_cast<std::uint64_t>(v.signed_value);
    return std::nullopt;
  }
  return invalid_type(v, name);
}

Check read_record(const Reader& r, const Value& v, std::string_view struct_name, std::span<const Field> fields,
                  bool array_form) {
  if (v.type == Value::Type::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& m : v.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != m.key) continue;
        if (seen[i]) return r.doc().error_at(m.key_end, fmt::format("duplicate field `{}`", m.key));
        seen[i] = true;
        if (auto e = fields[i].read(m.value)) return e;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return r.at(v, fmt::format("missing field `{}`", fields[i].key));
    }
    return std::nullopt;
  }
  if (array_form && v.type == Value::Type::Array) {
    if (v.items.size() > fields.size()) return r.at(v, fmt::format("invalid length {}, expected fewer elements in array", v.items.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < v.items.size()) {
        if (auto e = fields[i].read(v.items[i])) return e;
      } else if (fields[i].required) {
        return r.at(v, fmt::format("invalid length {}, expected struct {} with {} elements", v.items.size(), struct_name,
                                   fields.size()));
      }
    }
    return std::nullopt;
  }
  return r.invalid_type(v, fmt::format("struct {}", struct_name));
}

}  // namespace marrowby_vi_releases::json
