#include "opentelemetry_faro/exporter/payload.hpp"

#include "json_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace opentelemetry_faro::exporter {

namespace {

using detail::append_json_string;

// Shortest round-trip digits of a finite, non-zero |v| and the power of ten of the last one:
// |v| = digits x 10^exp.
void shortest_digits(double v, std::string& digits, int& exp) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int sci = std::atoi(std::string(s.substr(e + 1)).c_str());
  digits.clear();
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  exp = sci - static_cast<int>(digits.size() - 1);
}

void append_hex(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
}

class Writer {
 public:
  std::string out;

  void key(std::string_view k) {
    append_json_string(out, k);
    out.push_back(':');
  }
  void str(std::string_view s) { append_json_string(out, s); }
  void ustr(std::uint64_t v) {  // a decimal number inside a string
    out.push_back('"');
    out += fmt::format("{}", v);
    out.push_back('"');
  }
  void num(std::int64_t v) { out += fmt::format("{}", v); }
  void unum(std::uint64_t v) { out += fmt::format("{}", v); }
  void boolean(bool v) { out += v ? "true" : "false"; }
  void id(const std::vector<std::uint8_t>& bytes) {
    out.push_back('"');
    append_hex(out, bytes);
    out.push_back('"');
  }
  void comma() { out.push_back(','); }

  template <class T, class F>
  void list(const std::vector<T>& items, F&& each) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
      if (!first) comma();
      first = false;
      each(item);
    }
    out.push_back(']');
  }

  void text_map(const std::map<std::string, std::string>& m) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) comma();
      first = false;
      key(k);
      str(v);
    }
    out.push_back('}');
  }

  void any_value(const otlp::AnyValue& v) {
    out.push_back('{');
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
          } else if constexpr (std::is_same_v<T, std::string>) {
            key("stringValue");
            str(x);
          } else if constexpr (std::is_same_v<T, bool>) {
            key("boolValue");
            boolean(x);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            key("intValue");
            out += fmt::format("\"{}\"", x);
          } else if constexpr (std::is_same_v<T, double>) {
            key("doubleValue");
            if (std::isfinite(x)) {
              out += json_double_text(x);
            } else {
              out += "null";
            }
          } else if constexpr (std::is_same_v<T, otlp::ArrayValue>) {
            key("arrayValue");
            out.push_back('{');
            key("values");
            list(x, [&](const otlp::AnyValue& item) { any_value(item); });
            out.push_back('}');
          } else if constexpr (std::is_same_v<T, otlp::KeyValueList>) {
            key("kvlistValue");
            out.push_back('{');
            key("values");
            attributes(x);
            out.push_back('}');
          } else if constexpr (std::is_same_v<T, otlp::Bytes>) {
            key("bytesValue");
            str(base64_text(x.data));
          } else if constexpr (std::is_same_v<T, otlp::StringIndex>) {
            key("stringValueStrindex");
            num(x.index);
          }
        },
        v.value);
    out.push_back('}');
  }

  void attributes(const std::vector<otlp::KeyValue>& attrs) {
    list(attrs, [&](const otlp::KeyValue& kv) {
      out.push_back('{');
      key("key");
      str(kv.key);
      comma();
      key("value");
      if (kv.value) {
        any_value(*kv.value);
      } else {
        out += "null";
      }
      if (kv.key_strindex != 0) {
        comma();
        key("keyStrindex");
        num(kv.key_strindex);
      }
      out.push_back('}');
    });
  }

  void optional_text(std::string_view k, const std::optional<std::string>& v) {
    if (!v) return;
    comma();
    key(k);
    str(*v);
  }

  void meta(const Meta& m) {
    out.push_back('{');
    key("sdk");
    out.push_back('{');
    key("name");
    str(m.sdk.name);
    comma();
    key("version");
    str(m.sdk.version);
    if (!m.sdk.integrations.empty()) {
      comma();
      key("integrations");
      list(m.sdk.integrations, [&](const Integration& i) {
        out.push_back('{');
        key("name");
        str(i.name);
        comma();
        key("version");
        str(i.version);
        out.push_back('}');
      });
    }
    out.push_back('}');

    comma();
    key("app");
    out.push_back('{');
    key("name");
    str(m.app.name);
    comma();
    key("version");
    str(m.app.version);
    comma();
    key("environment");
    str(m.app.environment);
    optional_text("namespace", m.app.namespace_);
    optional_text("release", m.app.release);
    optional_text("gitHash", m.app.git_hash);
    optional_text("bundleId", m.app.bundle_id);
    optional_text("installationId", m.app.installation_id);
    out.push_back('}');

    comma();
    key("session");
    out.push_back('{');
    key("id");
    str(m.session.id);
    if (!m.session.attributes.empty()) {
      comma();
      key("attributes");
      text_map(m.session.attributes);
    }
    out.push_back('}');

    if (m.page) {
      comma();
      key("page");
      out.push_back('{');
      key("url");
      str(m.page->url);
      out.push_back('}');
    }
    if (m.os) {
      comma();
      key("os");
      out.push_back('{');
      key("name");
      str(m.os->name);
      comma();
      key("version");
      str(m.os->version);
      optional_text("build_id", m.os->build_id);
      optional_text("detail", m.os->detail);
      out.push_back('}');
    }
    if (m.device) {
      comma();
      key("device");
      out.push_back('{');
      bool first = true;
      auto member = [&](std::string_view k) {
        if (!first) comma();
        first = false;
        key(k);
      };
      const auto& d = *m.device;
      if (d.manufacturer) member("manufacturer"), str(*d.manufacturer);
      if (d.model_identifier) member("model_identifier"), str(*d.model_identifier);
      if (d.model_name) member("model_name"), str(*d.model_name);
      if (d.brand) member("brand"), str(*d.brand);
      if (d.is_physical) member("is_physical"), boolean(*d.is_physical);
      if (d.type) member("type"), str(*d.type);
      out.push_back('}');
    }
    out.push_back('}');
  }

  void span(const otlp::Span& s) {
    out.push_back('{');
    key("traceId");
    id(s.trace_id);
    comma();
    key("spanId");
    id(s.span_id);
    comma();
    key("traceState");
    str(s.trace_state);
    comma();
    key("parentSpanId");
    id(s.parent_span_id);
    comma();
    key("flags");
    unum(s.flags);
    comma();
    key("name");
    str(s.name);
    comma();
    key("kind");
    num(s.kind);
    comma();
    key("startTimeUnixNano");
    ustr(s.start_time_unix_nano);
    comma();
    key("endTimeUnixNano");
    ustr(s.end_time_unix_nano);
    comma();
    key("attributes");
    attributes(s.attributes);
    comma();
    key("droppedAttributesCount");
    unum(s.dropped_attributes_count);
    comma();
    key("events");
    list(s.events, [&](const otlp::Event& e) {
      out.push_back('{');
      key("timeUnixNano");
      ustr(e.time_unix_nano);
      comma();
      key("name");
      str(e.name);
      comma();
      key("attributes");
      attributes(e.attributes);
      comma();
      key("droppedAttributesCount");
      unum(e.dropped_attributes_count);
      out.push_back('}');
    });
    comma();
    key("droppedEventsCount");
    unum(s.dropped_events_count);
    comma();
    key("links");
    list(s.links, [&](const otlp::Link& l) {
      out.push_back('{');
      key("traceId");
      id(l.trace_id);
      comma();
      key("spanId");
      id(l.span_id);
      comma();
      key("traceState");
      str(l.trace_state);
      comma();
      key("attributes");
      attributes(l.attributes);
      comma();
      key("droppedAttributesCount");
      unum(l.dropped_attributes_count);
      comma();
      key("flags");
      unum(l.flags);
      out.push_back('}');
    });
    comma();
    key("droppedLinksCount");
    unum(s.dropped_links_count);
    comma();
    key("status");
    if (s.status) {
      out.push_back('{');
      key("message");
      str(s.status->message);
      comma();
      key("code");
      num(s.status->code);
      out.push_back('}');
    } else {
      out += "null";
    }
    out.push_back('}');
  }

  void resource_spans(const otlp::ResourceSpans& rs) {
    out.push_back('{');
    key("resource");
    if (rs.resource) {
      out.push_back('{');
      key("attributes");
      attributes(rs.resource->attributes);
      comma();
      key("droppedAttributesCount");
      unum(rs.resource->dropped_attributes_count);
      comma();
      key("entityRefs");
      list(rs.resource->entity_refs, [&](const otlp::EntityRef& e) {
        out.push_back('{');
        key("schemaUrl");
        str(e.schema_url);
        comma();
        key("type");
        str(e.type);
        comma();
        key("idKeys");
        list(e.id_keys, [&](const std::string& k) { str(k); });
        comma();
        key("descriptionKeys");
        list(e.description_keys, [&](const std::string& k) { str(k); });
        out.push_back('}');
      });
      out.push_back('}');
    } else {
      out += "null";
    }
    comma();
    key("scopeSpans");
    list(rs.scope_spans, [&](const otlp::ScopeSpans& ss) {
      out.push_back('{');
      key("scope");
      if (ss.scope) {
        out.push_back('{');
        key("name");
        str(ss.scope->name);
        comma();
        key("version");
        str(ss.scope->version);
        comma();
        key("attributes");
        attributes(ss.scope->attributes);
        comma();
        key("droppedAttributesCount");
        unum(ss.scope->dropped_attributes_count);
        out.push_back('}');
      } else {
        out += "null";
      }
      comma();
      key("spans");
      list(ss.spans, [&](const otlp::Span& s) { span(s); });
      comma();
      key("schemaUrl");
      str(ss.schema_url);
      out.push_back('}');
    });
    comma();
    key("schemaUrl");
    str(rs.schema_url);
    out.push_back('}');
  }
};

std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "trace";
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

LogTimestamp LogTimestamp::from_unix_nanos(std::uint64_t nanos) {
  return {static_cast<std::int64_t>(nanos / 1'000'000'000u), static_cast<std::uint32_t>(nanos % 1'000'000'000u), 0};
}

std::string PayloadWriteError::log_form() const { return fmt::format("PayloadWriteError({:?})", reason); }

std::string rfc3339_text(const LogTimestamp& t, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return std::string();
  };
  if (t.offset_seconds % 60 != 0) return fail("the UTC offset has a seconds part");
  if (std::abs(t.offset_seconds) / 3600 > 23) return fail("the UTC offset is more than 23 hours");
  if (t.nanosecond > 999'999'999u) return fail("the nanoseconds are out of range");
  // Far enough from the edges of int64 that adding the offset cannot overflow.
  constexpr std::int64_t kLimit = 400'000'000'000'000LL;
  if (t.unix_seconds > kLimit || t.unix_seconds < -kLimit) return fail("the year is outside 0 to 9999");
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  const std::int64_t days = floor_div(local, 86400);
  const std::int64_t secs = local - days * 86400;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  if (year < 0 || year > 9999) return fail("the year is outside 0 to 9999");
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, secs / 3600, (secs / 60) % 60,
                                secs % 60);
  if (t.nanosecond != 0) {
    std::string frac = fmt::format("{:09}", t.nanosecond);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    const int off = std::abs(t.offset_seconds);
    out += fmt::format("{}{:02}:{:02}", t.offset_seconds < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
  }
  return out;
}

std::string json_double_text(double v) {
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) return out + "0.0";
  std::string d;
  int k = 0;
  shortest_digits(v, d, k);
  const int len = static_cast<int>(d.size());
  const int kk = len + k;
  if (k >= 0 && kk <= 16) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else if (len == 1) {
    out += d;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += d.substr(0, 1);
    out += '.';
    out += d.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string plain_double_text(double v) {
  if (std::isnan(v)) return "NaN";
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  if (std::isinf(v)) return out + "inf";
  if (v == 0) return out + "0";
  std::string d;
  int k = 0;
  shortest_digits(v, d, k);
  const int kk = static_cast<int>(d.size()) + k;
  if (k >= 0) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
  } else if (kk > 0) {
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  }
  return out;
}

std::string base64_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string hex_text(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

tl::expected<std::string, PayloadWriteError> write_telemetry_payload(const TelemetryPayload& payload) {
  // Timestamps are the only thing that can fail: check them before writing anything.
  std::vector<std::string> stamps;
  stamps.reserve(payload.logs.size());
  for (const auto& entry : payload.logs) {
    std::string why;
    auto text = rfc3339_text(entry.timestamp, &why);
    if (text.empty()) return tl::unexpected(PayloadWriteError{"the log timestamp cannot be written: " + why});
    stamps.push_back(std::move(text));
  }

  Writer w;
  w.out.reserve(1024);
  w.out.push_back('{');
  w.key("meta");
  if (payload.meta) {
    w.meta(*payload.meta);
  } else {
    w.meta(Meta{});
  }
  if (!payload.resource_spans.empty()) {
    w.comma();
    w.key("traces");
    w.out.push_back('{');
    w.key("resourceSpans");
    w.list(payload.resource_spans, [&](const otlp::ResourceSpans& rs) { w.resource_spans(rs); });
    w.out.push_back('}');
  }
  if (!payload.logs.empty()) {
    w.comma();
    w.key("logs");
    std::size_t i = 0;
    w.list(payload.logs, [&](const LogEntry& e) {
      w.out.push_back('{');
      w.key("message");
      w.str(e.message);
      w.comma();
      w.key("level");
      w.str(level_text(e.level));
      w.comma();
      w.key("timestamp");
      w.str(stamps[i++]);
      w.comma();
      w.key("context");
      w.text_map(e.context);
      if (e.trace) {
        w.comma();
        w.key("trace");
        w.out.push_back('{');
        w.key("trace_id");
        w.str(e.trace->trace_id);
        w.comma();
        w.key("span_id");
        w.str(e.trace->span_id);
        w.out.push_back('}');
      }
      w.out.push_back('}');
    });
  }
  w.out.push_back('}');
  return std::move(w.out);
}

}  // namespace opentelemetry_faro::exporter
