/*
 * Holds trace data as plain nested values: resource spans own scope spans, which own spans, which
 * own their events and links, so copying a record copies its whole tree and moving it hands over
 * the vectors. Attributes are KeyValue lists, whose AnyValue can nest further lists. Nothing here
 * checks the contents: id lengths, kind and status numbers and time order are up to whoever fills
 * the records.
 */
#pragma once
// The OTLP trace records as the collector payload carries them: resource spans, scope spans,
// spans with their events, links and status, and the key-value attributes.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace opentelemetry_faro::otlp {

// std::vector may be named with an incomplete element type, which lets the two lists below refer
// to structs that in turn contain them.
struct KeyValue;
struct AnyValue;

using ArrayValue = std::vector<AnyValue>;
using KeyValueList = std::vector<KeyValue>;
struct Bytes {
  std::vector<std::uint8_t> data;
  bool operator==(const Bytes&) const = default;
};
// A struct rather than a bare integer, so AnyValue(StringIndex{3}) and AnyValue(3) select
// different alternatives.
struct StringIndex {
  std::int32_t index = 0;
  bool operator==(const StringIndex&) const = default;
};

// Exactly one kind of value, or none (std::monostate: an empty value). The members that
// touch the nested lists are defined after KeyValue, once it is complete.
struct AnyValue {
  using Kind = std::variant<std::monostate, std::string, bool, std::int64_t, double, ArrayValue, KeyValueList, Bytes,
                            StringIndex>;
  Kind value;

  AnyValue();
  AnyValue(std::string v);
  // Without this overload a string literal would turn into bool, as that built-in conversion beats
  // the one to std::string. The pointer must not be null.
  AnyValue(const char* v);
  AnyValue(bool v);
  AnyValue(std::int64_t v);
  // A plain int converts equally well to bool, int64 and double, so AnyValue(3) would be ambiguous
  // without this.
  AnyValue(int v);
  AnyValue(double v);
  AnyValue(ArrayValue v);
  AnyValue(KeyValueList v);
  AnyValue(Bytes v);
  AnyValue(StringIndex v);
  AnyValue(const AnyValue&);
  // The source keeps its alternative after a move: a moved-from string value still holds a string,
  // not monostate.
  AnyValue(AnyValue&&) noexcept;
  AnyValue& operator=(const AnyValue&);
  AnyValue& operator=(AnyValue&&) noexcept;
  ~AnyValue();

  // Both kind and content must match, so the integer 1 differs from the double 1.0, and list order
  // counts.
  bool operator==(const AnyValue&) const;
};

struct KeyValue {
  std::string key;
  // No value at all is distinct from an AnyValue holding monostate; the two compare unequal.
  std::optional<AnyValue> value;
  std::int32_t key_strindex = 0;  // 0: none

  bool operator==(const KeyValue&) const = default;
};

inline AnyValue::AnyValue() = default;
inline AnyValue::AnyValue(std::string v) : value(std::move(v)) {}
inline AnyValue::AnyValue(const char* v) : value(std::string(v)) {}
inline AnyValue::AnyValue(bool v) : value(v) {}
inline AnyValue::AnyValue(std::int64_t v) : value(v) {}
inline AnyValue::AnyValue(int v) : value(static_cast<std::int64_t>(v)) {}
inline AnyValue::AnyValue(double v) : value(v) {}
inline AnyValue::AnyValue(ArrayValue v) : value(std::move(v)) {}
inline AnyValue::AnyValue(KeyValueList v) : value(std::move(v)) {}
inline AnyValue::AnyValue(Bytes v) : value(std::move(v)) {}
inline AnyValue::AnyValue(StringIndex v) : value(v) {}
inline AnyValue::AnyValue(const AnyValue&) = default;
inline AnyValue::AnyValue(AnyValue&&) noexcept = default;
inline AnyValue& AnyValue::operator=(const AnyValue&) = default;
inline AnyValue& AnyValue::operator=(AnyValue&&) noexcept = default;
inline AnyValue::~AnyValue() = default;
inline bool AnyValue::operator==(const AnyValue& o) const { return value == o.value; }

struct EntityRef {
  std::string schema_url;
  std::string type;
  std::vector<std::string> id_keys;
  std::vector<std::string> description_keys;
};

struct Resource {
  std::vector<KeyValue> attributes;
  std::uint32_t dropped_attributes_count = 0;
  std::vector<EntityRef> entity_refs;
};

struct InstrumentationScope {
  std::string name;
  std::string version;
  std::vector<KeyValue> attributes;
  std::uint32_t dropped_attributes_count = 0;
};

struct Event {
  std::uint64_t time_unix_nano = 0;
  std::string name;
  std::vector<KeyValue> attributes;
  std::uint32_t dropped_attributes_count = 0;
};

struct Link {
  std::vector<std::uint8_t> trace_id;
  std::vector<std::uint8_t> span_id;
  std::string trace_state;
  std::vector<KeyValue> attributes;
  std::uint32_t dropped_attributes_count = 0;
  std::uint32_t flags = 0;
};

struct Status {
  std::string message;
  std::int32_t code = 0;
};

struct Span {
  std::vector<std::uint8_t> trace_id;
  std::vector<std::uint8_t> span_id;
  std::string trace_state;
  std::vector<std::uint8_t> parent_span_id;
  std::uint32_t flags = 0;
  std::string name;
  std::int32_t kind = 0;
  std::uint64_t start_time_unix_nano = 0;
  std::uint64_t end_time_unix_nano = 0;
  std::vector<KeyValue> attributes;
  std::uint32_t dropped_attributes_count = 0;
  std::vector<Event> events;
  std::uint32_t dropped_events_count = 0;
  std::vector<Link> links;
  std::uint32_t dropped_links_count = 0;
  // Absent is distinct from a Status left at code 0.
  std::optional<Status> status;
};

struct ScopeSpans {
  std::optional<InstrumentationScope> scope;
  std::vector<Span> spans;
  std::string schema_url;
};

struct ResourceSpans {
  std::optional<Resource> resource;
  std::vector<ScopeSpans> scope_spans;
  std::string schema_url;
};

}  // namespace opentelemetry_faro::otlp
