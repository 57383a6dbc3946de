/*
 * Pins the exact JSON text that telemetry payloads are written as, down to key order, omitted keys
 * and number formats. Most tests fill a payload with a small fixed meta, add spans or log entries,
 * and compare the document or a fragment of it with a literal. The last group checks the text
 * encoders for times, doubles, base64 and hex, some directly and some through a whole document.
 * Since whole documents are compared, a change to any key or its position shows up in several
 * tests at once.
 */
#include "opentelemetry_faro/exporter/payload.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace opentelemetry_faro::exporter {
namespace {

using otlp::AnyValue;
using otlp::KeyValue;

// Must stay in step with kSmallMeta, the JSON expected for exactly these values. It is shared as
// const, so tests that need more fields copy it first.
std::shared_ptr<const Meta> small_meta() {
  auto m = std::make_shared<Meta>();
  m->sdk = {"marrowby-vi-app", "0.5.1", {}};
  m->app.name = "Marrowby Vehicle Interface";
  m->app.version = "0.5.1";
  m->app.environment = "production";
  m->session.id = "00000000000000ab";
  return m;
}

constexpr const char* kSmallMeta =
    R"({"sdk":{"name":"marrowby-vi-app","version":"0.5.1"},)"
    R"("app":{"name":"Marrowby Vehicle Interface","version":"0.5.1","environment":"production"},)"
    R"("session":{"id":"00000000000000ab"}})";

// A failed write is reported here and yields an empty string, so the caller's comparison fails as
// well instead of reading a missing result.
std::string write(const TelemetryPayload& p) {
  auto r = write_telemetry_payload(p);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::string();
}

LogEntry simple_entry(std::string message = "m") {
  LogEntry e;
  e.message = std::move(message);
  // 1735689600 is 20089 days of 86400 seconds, which is midnight UTC on 1 January 2025. The ULL
  // suffixes keep the product in 64 bits; in 32 bits it would overflow.
  e.timestamp = LogTimestamp::from_unix_nanos(1735689600ULL * 1'000'000'000ULL);
  return e;
}

TEST(PayloadMeta, OptionalGroupsAbsentGiveOnlySdkAppSession) {
  TelemetryPayload p;
  p.meta = small_meta();
  EXPECT_EQ(write(p), std::string(R"({"meta":)") + kSmallMeta + "}");
}

// Covers the other end from the test above: every optional member is set, which fixes its key and
// its place. The spelling is not uniform, with gitHash and bundleId under app but build_id and
// is_physical under os and device.
TEST(PayloadMeta, EveryOptionalGroupPresentInOrder) {
  auto m = std::make_shared<Meta>(*small_meta());
  m->sdk.integrations = {{"int-a", "1.0"}, {"int-b", "2.0"}};
  m->app.namespace_ = "ns";
  m->app.release = "rel";
  m->app.git_hash = "abc123";
  m->app.bundle_id = "bundle";
  m->app.installation_id = "ABC";
  // Session attributes come out sorted by byte value and not in insertion order: "B" (0x42)
  // precedes "a" (0x61), which precedes "b".
  m->session.attributes = {{"b", "2"}, {"a", "1"}, {"B", "0"}};
  m->page = PageMeta{"https://example.com/p"};
  m->os = OsMeta{"Windows", "10.0.22631", "b1", "d1"};
  m->device = DeviceMeta{"maker", "mi", "mn", "br", false, "desktop"};
  TelemetryPayload p;
  p.meta = m;
  EXPECT_EQ(write(p),
            R"({"meta":{"sdk":{"name":"marrowby-vi-app","version":"0.5.1","integrations":[{"name":"int-a","version":"1.0"},{"name":"int-b","version":"2.0"}]},)"
            R"("app":{"name":"Marrowby Vehicle Interface","version":"0.5.1","environment":"production","namespace":"ns","release":"rel","gitHash":"abc123","bundleId":"bundle","installationId":"ABC"},)"
            R"("session":{"id":"00000000000000ab","attributes":{"B":"0","a":"1","b":"2"}},)"
            R"("page":{"url":"https://example.com/p"},)"
            R"("os":{"name":"Windows","version":"10.0.22631","build_id":"b1","detail":"d1"},)"
            R"("device":{"manufacturer":"maker","model_identifier":"mi","model_name":"mn","brand":"br","is_physical":false,"type":"desktop"}}})");
}

// A group that is present is written even when it has nothing to say: a device without members
// gives {}, while an absent device gives no key. An unset build id or detail is left out and not
// written as null.
TEST(PayloadMeta, PresentGroupsWithoutMembers) {
  auto m = std::make_shared<Meta>(*small_meta());
  m->os = OsMeta{"Linux", "Unknown", std::nullopt, std::nullopt};
  m->device = DeviceMeta{};
  TelemetryPayload p;
  p.meta = m;
  // Cuts the last brace off kSmallMeta to reopen the meta object, then appends the two groups. The
  // closing braces in the literal end the device, the meta and the document.
  EXPECT_EQ(write(p), std::string(R"({"meta":)") +
                          std::string(kSmallMeta).substr(0, std::string(kSmallMeta).size() - 1) +
                          R"(,"os":{"name":"Linux","version":"Unknown"},"device":{}}})");
}

TEST(PayloadTraces, SpanWithParentEventsAndEveryValueKind) {
  otlp::Span s;
  s.trace_id = std::vector<std::uint8_t>(16, 0);
  s.trace_id[0] = 0xab;
  s.trace_id[15] = 0x01;
  // Eight zero bytes are still an id and are written as sixteen zeros. Only an empty vector gives
  // "", as the bare span below shows.
  s.span_id = {0, 0, 0, 0, 0, 0, 0, 0};
  s.parent_span_id = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3};
  s.flags = 257;
  s.name = "firmware_update";
  s.kind = 1;
  s.start_time_unix_nano = 0;
  // The largest unsigned 64-bit value. Times and integer attributes are written as JSON strings,
  // because many readers hold numbers as doubles and lose digits above 2^53; flags, counts, kind
  // and status code stay plain numbers.
  s.end_time_unix_nano = 18446744073709551615ULL;
  // One attribute for each kind of value, plus the odd cases. NaN becomes null because JSON has no
  // such number, a missing value is written as null, and a value holding nothing as {}. The key
  // index 5 adds "keyStrindex", which is left out while it is 0. The bytes fb ff give "+/8=",
  // which shows the standard base64 alphabet with padding.
  s.attributes = {
      {"s", AnyValue("text"), 0},
      {"b", AnyValue(true), 0},
      {"i", AnyValue(std::int64_t{42}), 0},
      {"n", AnyValue(std::int64_t{-7}), 0},
      {"d", AnyValue(1.5), 0},
      {"z", AnyValue(0.0), 0},
      {"nan", AnyValue(std::nan("")), 0},
      {"arr", AnyValue(otlp::ArrayValue{AnyValue(std::int64_t{1}), AnyValue("x")}), 0},
      {"kv", AnyValue(otlp::KeyValueList{{"k", AnyValue(false), 0}}), 0},
      {"by", AnyValue(otlp::Bytes{{1, 2, 3}}), 0},
      {"by2", AnyValue(otlp::Bytes{{0xfb, 0xff}}), 0},
      {"idx", AnyValue(otlp::StringIndex{-3}), 5},
      {"absent", std::nullopt, 0},
      {"empty", AnyValue(), 0},
  };
  s.dropped_attributes_count = 2;
  s.events = {{12, "ev", {{"e", AnyValue("v"), 0}}, 1}};
  // The ids here are one byte long and come out as "01" and "02": the writer turns whatever bytes
  // it gets into hex and neither pads nor checks the length.
  s.links = {{{1}, {2}, "st", {}, 0, 1}};
  s.status = otlp::Status{"bad", 2};

  otlp::ResourceSpans rs;
  rs.resource = otlp::Resource{{{"service.name", AnyValue("marrowby-vi-app"), 0}}, 0, {{"su", "t", {"a"}, {}}}};
  rs.scope_spans = {{otlp::InstrumentationScope{"marrowby-vi-app", "", {}, 0}, {s}, ""}};
  TelemetryPayload p;
  p.meta = small_meta();
  p.resource_spans = {rs};
  EXPECT_EQ(write(p),
            std::string(R"({"meta":)") + kSmallMeta +
                R"(,"traces":{"resourceSpans":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"marrowby-vi-app"}}],"droppedAttributesCount":0,)"
                R"("entityRefs":[{"schemaUrl":"su","type":"t","idKeys":["a"],"descriptionKeys":[]}]},)"
                R"("scopeSpans":[{"scope":{"name":"marrowby-vi-app","version":"","attributes":[],"droppedAttributesCount":0},"spans":[{)"
                R"("traceId":"ab000000000000000000000000000001","spanId":"0000000000000000","traceState":"","parentSpanId":"deadbeef00010203",)"
                R"("flags":257,"name":"firmware_update","kind":1,"startTimeUnixNano":"0","endTimeUnixNano":"18446744073709551615",)"
                R"("attributes":[{"key":"s","value":{"stringValue":"text"}},{"key":"b","value":{"boolValue":true}},)"
                R"({"key":"i","value":{"intValue":"42"}},{"key":"n","value":{"intValue":"-7"}},{"key":"d","value":{"doubleValue":1.5}},)"
                R"({"key":"z","value":{"doubleValue":0.0}},{"key":"nan","value":{"doubleValue":null}},)"
                R"({"key":"arr","value":{"arrayValue":{"values":[{"intValue":"1"},{"stringValue":"x"}]}}},)"
                R"({"key":"kv","value":{"kvlistValue":{"values":[{"key":"k","value":{"boolValue":false}}]}}},)"
                R"({"key":"by","value":{"bytesValue":"AQID"}},{"key":"by2","value":{"bytesValue":"+/8="}},)"
                R"({"key":"idx","value":{"stringValueStrindex":-3},"keyStrindex":5},{"key":"absent","value":null},{"key":"empty","value":{}}],)"
                R"("droppedAttributesCount":2,"events":[{"timeUnixNano":"12","name":"ev","attributes":[{"key":"e","value":{"stringValue":"v"}}],"droppedAttributesCount":1}],)"
                R"("droppedEventsCount":0,"links":[{"traceId":"01","spanId":"02","traceState":"st","attributes":[],"droppedAttributesCount":0,"flags":1}],)"
                R"("droppedLinksCount":0,"status":{"message":"bad","code":2}}],"schemaUrl":""}],"schemaUrl":""}]}})");
}

// Missing resource, scope and status are written as null, and empty lists as [], so the keys of a
// span are the same whether or not it carries data. This differs from the meta, where unset
// members vanish.
TEST(PayloadTraces, BareSpanAndMissingResourceAndScope) {
  otlp::ResourceSpans rs;
  rs.scope_spans = {{std::nullopt, {otlp::Span{}}, "x"}};
  TelemetryPayload p;
  p.meta = small_meta();
  p.resource_spans = {rs};
  EXPECT_EQ(write(p), std::string(R"({"meta":)") + kSmallMeta +
                          R"(,"traces":{"resourceSpans":[{"resource":null,"scopeSpans":[{"scope":null,"spans":[{)"
                          R"("traceId":"","spanId":"","traceState":"","parentSpanId":"","flags":0,"name":"","kind":0,)"
                          R"("startTimeUnixNano":"0","endTimeUnixNano":"0","attributes":[],"droppedAttributesCount":0,)"
                          R"("events":[],"droppedEventsCount":0,"links":[],"droppedLinksCount":0,"status":null}],"schemaUrl":"x"}],"schemaUrl":""}]}})");
}

TEST(PayloadLogs, EntryWithContextAndTrace) {
  LogEntry e = simple_entry("The app panicked");
  e.level = LogLevel::Error;
  // Inserted with "target" first but expected with "panic" first, as context keys are written in
  // sorted order. The line break in the value must come out as the two characters \n.
  e.context = {{"target", "marrowby_vi_gui::telemetry"}, {"panic", "panicked at a.cpp:1:2:\nboom"}};
  e.trace = LogTrace{"0123456789abcdef0123456789abcdef", "0123456789abcdef"};
  TelemetryPayload p;
  p.meta = small_meta();
  // The plain second entry shows the defaults: the level is info, an empty context is still
  // written as {}, and "trace" is left out when unset.
  p.logs = {e, simple_entry()};
  EXPECT_EQ(write(p), std::string(R"({"meta":)") + kSmallMeta +
                          R"(,"logs":[{"message":"The app panicked","level":"error","timestamp":"2025-01-01T00:00:00Z",)"
                          R"("context":{"panic":"panicked at a.cpp:1:2:\nboom","target":"marrowby_vi_gui::telemetry"},)"
                          R"("trace":{"trace_id":"0123456789abcdef0123456789abcdef","span_id":"0123456789abcdef"}},)"
                          R"({"message":"m","level":"info","timestamp":"2025-01-01T00:00:00Z","context":{}}]})");
}

// Guards against short forms such as "warn". The closing quote in the searched text makes sure
// that nothing follows the expected word.
TEST(PayloadLogs, LevelsAreWrittenInFull) {
  const std::pair<LogLevel, const char*> cases[] = {{LogLevel::Trace, "trace"},     {LogLevel::Debug, "debug"},
                                                    {LogLevel::Info, "info"},       {LogLevel::Warning, "warning"},
                                                    {LogLevel::Error, "error"}};
  for (auto [level, text] : cases) {
    TelemetryPayload p;
    p.meta = small_meta();
    p.logs = {simple_entry()};
    p.logs[0].level = level;
    EXPECT_NE(write(p).find(std::string(R"("level":")") + text + R"(")"), std::string::npos) << text;
  }
}

// One default ResourceSpans is enough to bring out the "traces" key. The leading commas in the
// searched texts tie each match to a key that follows another member.
TEST(PayloadLogs, TraceAndLogsTogetherKeepTheirOrder) {
  TelemetryPayload p;
  p.meta = small_meta();
  p.resource_spans = {otlp::ResourceSpans{}};
  p.logs = {simple_entry()};
  auto doc = write(p);
  auto t = doc.find(R"(,"traces":)");
  auto l = doc.find(R"(,"logs":)");
  ASSERT_NE(t, std::string::npos);
  ASSERT_NE(l, std::string::npos);
  EXPECT_LT(t, l);
}

// A time that has no RFC 3339 form makes the whole write fail, so no document comes back at all.
// The first two values lie one second outside the years 0000 to 9999, and the last seconds inside
// are accepted in the next test. An offset must be under 24 hours and a whole number of minutes,
// which 3601 seconds is not.
TEST(PayloadLogs, TimestampThatRfc3339CannotCarryWritesNothing) {
  const LogTimestamp bad[] = {
      {-62167219201, 0, 0},                // 31 December of year -1
      {253402300800, 0, 0},                // the first second of year 10000
      {0, 0, 24 * 3600},                   // offset of 24 hours
      {0, 0, 3600 + 1},                    // offset with seconds
  };
  for (const auto& t : bad) {
    TelemetryPayload p;
    p.meta = small_meta();
    p.logs = {simple_entry()};
    p.logs[0].timestamp = t;
    EXPECT_FALSE(write_telemetry_payload(p).has_value()) << t.unix_seconds << " " << t.offset_seconds;
  }
}

// The fraction loses its trailing zeros, so 120'000'000 ns gives ".12", and it vanishes when it is
// 0. The offset moves the printed clock: midnight at +01:30 reads 01:30, and at -23:59 it reads
// 00:01 on the day before. An offset of zero is written as Z.
TEST(PayloadEncoding, Rfc3339Texts) {
  const std::uint64_t midnight = 1735689600ULL * 1'000'000'000ULL;
  const std::pair<LogTimestamp, const char*> cases[] = {
      {LogTimestamp::from_unix_nanos(midnight), "2025-01-01T00:00:00Z"},
      {LogTimestamp::from_unix_nanos(midnight + 1), "2025-01-01T00:00:00.000000001Z"},
      {LogTimestamp::from_unix_nanos(midnight + 120'000'000), "2025-01-01T00:00:00.12Z"},
      {{1735689600, 0, 3600 + 30 * 60}, "2025-01-01T01:30:00+01:30"},
      {{1735689600, 5, -(23 * 3600 + 59 * 60)}, "2024-12-31T00:01:00.000000005-23:59"},
      {{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
      {{253402300799, 999999999, 0}, "9999-12-31T23:59:59.999999999Z"},
      {{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(rfc3339_text(t), text);
}

TEST(PayloadEncoding, TextEscapes) {
  TelemetryPayload p;
  p.meta = small_meta();
  p.logs = {simple_entry("q\"l\nu\x01 b\\ t\t r\r f\f bs\b /\x7f \xc3\xa9 \x1f")};
  auto doc = write(p);
  EXPECT_NE(doc.find(R"("message":"q\"l\nu\u0001 b\\ t\t r\r f\f bs\b /)"
                     "\x7f \xc3\xa9 \\u001f\""),
            std::string::npos)
      << doc;
}

TEST(PayloadEncoding, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  TelemetryPayload p;
  p.meta = small_meta();
  // The literals are split because a hex escape swallows every hex digit after it, so "\xffb"
  // would be read as one number. ED A0 80 encodes a surrogate, which UTF-8 forbids, and E2 82 is a
  // sequence cut short. Each of the six bad bytes gets its own U+FFFD, so the surrogate gives
  // three and the cut sequence two.
  p.logs = {simple_entry("a\xff" "b\xed\xa0\x80" "c\xe2\x82")};
  auto doc = write(p);
  EXPECT_NE(doc.find("\"message\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\""),
            std::string::npos)
      << doc;
}

// Whole numbers keep ".0" so that they still read as doubles, and negative zero keeps its sign.
// The switch to exponents is pinned from both sides: 1e15 is written out and 1e16 is not, 1e-5 is
// written out and 1e-6 is not.
TEST(PayloadEncoding, DoublesShortestWithWholeNumbersKeepingPointZero) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},   {0.0, "0.0"},     {-0.0, "-0.0"},     {3.0, "3.0"},        {0.1, "0.1"},
      {-2.25, "-2.25"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e17, "1.5e17"},
      {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"}, {1.25e-7, "1.25e-7"}, {123456.789, "123456.789"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(json_double_text(v), text) << v;
}

// This form has no exponent and no ".0", however large or small the value: 1e20 is written with
// all its zeros. Infinity and NaN have names here, whereas the JSON form has to fall back to null.
TEST(PayloadEncoding, PlainDoublesForText) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3"}, {0.1, "0.1"}, {1e20, "100000000000000000000"}, {1e-7, "0.0000001"}, {-1.5, "-1.5"}, {0.0, "0"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(plain_double_text(v), text) << v;
  EXPECT_EQ(plain_double_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(plain_double_text(std::nan("")), "NaN");
}

TEST(PayloadEncoding, InfinityIsNull) {
  otlp::Span s;
  s.attributes = {{"inf", AnyValue(std::numeric_limits<double>::infinity()), 0}};
  TelemetryPayload p;
  p.meta = small_meta();
  p.resource_spans = {otlp::ResourceSpans{std::nullopt, {{std::nullopt, {s}, ""}}, ""}};
  EXPECT_NE(write(p).find(R"({"key":"inf","value":{"doubleValue":null}})"), std::string::npos);
}

// The three lengths of "Man" cover both paddings and none: one byte leaves two "=", two bytes
// leave one. Three bytes split evenly into four groups of 6 bits, so ff ff fe gives 63, 63, 63,
// 62, or "///+". Hex is lowercase and keeps leading zeros, two digits to a byte.
TEST(PayloadEncoding, Base64AndHex) {
  EXPECT_EQ(base64_text({}), "");
  EXPECT_EQ(base64_text({'M'}), "TQ==");
  EXPECT_EQ(base64_text({'M', 'a'}), "TWE=");
  EXPECT_EQ(base64_text({'M', 'a', 'n'}), "TWFu");
  EXPECT_EQ(base64_text({0xff, 0xff, 0xfe}), "///+");
  EXPECT_EQ(hex_text({}), "");
  EXPECT_EQ(hex_text(std::vector<std::uint8_t>(8, 0)), "0000000000000000");
  EXPECT_EQ(hex_text({0x0a, 0xbc}), "0abc");
}

}  // namespace
}  // namespace opentelemetry_faro::exporter
