/*
 * Runs the span and log exporters against a scripted sender, and checks how log records are
 * converted and which collector errors are worth retrying. Batches go into an exporter, which
 * sends payloads through the fake or keeps parts back; the tests then read the recorded payloads,
 * the held-back count and the captured log events. A shared slot gates all sending: until it is
 * filled with a meta, the exporters only queue. Answers have to be scripted before the export that
 * is meant to consume them, because exports with an empty script succeed.
 */
#include "opentelemetry_faro/exporter/exporters.hpp"

#include "platform/log/testing/capture.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace opentelemetry_faro::exporter {
namespace {

using platform::log::Level;
using platform::log::testing::ScopedCapture;

// Both texts are matched exactly against captured events, so rewording them in the exporter makes
// the counts here fall to 0.
constexpr const char* kDropped = "Dropped telemetry payload Faro collector cannot take";
constexpr const char* kHeldBack = "Failed to send telemetry payload to Faro collector, holding it back";

// Records every payload and answers with the scripted results, then with success.
class FakeSender : public PayloadSender {
 public:
  // A payload is recorded before its answer is chosen, so this counts attempts, including rejected
  // ones, and not only deliveries.
  std::vector<TelemetryPayload> sent;
  std::deque<tl::expected<void, CollectorError>> answers;

  tl::expected<void, CollectorError> send_payload(const TelemetryPayload& payload) override {
    sent.push_back(payload);
    if (answers.empty()) return {};
    // The answer is copied out before the pop, which destroys the front element.
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  // Queues rejections behind any answers already waiting. The body "no" reappears at the end of
  // the expected error texts, as in "400 Bad Request: no".
  void reject(std::uint16_t status, int times = 1) {
    for (int i = 0; i < times; ++i) answers.push_back(tl::unexpected(CollectorError(PayloadRejected{status, "no"})));
  }
};

// Gives a slot that already holds a meta, so an exporter built on it sends at once. Tests that
// begin without a meta take a fresh slot and copy the meta over from here later.
std::shared_ptr<MetaSlot> filled_slot() {
  auto slot = std::make_shared<MetaSlot>();
  auto meta = std::make_shared<Meta>();
  meta->session.id = "0123456789abcdef";
  slot->fill(meta);
  return slot;
}

// Each body is the record's own number, so order and gaps show up in the messages: log_batch(50,
// 20) has to come back equal to numbers(50, 20).
std::vector<sdk::LogRecord> log_batch(int from, int count) {
  std::vector<sdk::LogRecord> out;
  for (int i = from; i < from + count; ++i) {
    sdk::LogRecord r;
    r.body = otlp::AnyValue(std::to_string(i));
    // Non-zero, because a record with both timestamps at 0 would be stamped with the current time
    // during conversion.
    r.timestamp_unix_nano = 1;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> messages(const TelemetryPayload& p) {
  std::vector<std::string> out;
  for (const auto& e : p.logs) out.push_back(e.message);
  return out;
}
std::vector<std::string> numbers(int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) out.push_back(std::to_string(i));
  return out;
}

std::shared_ptr<sdk::InstrumentationScope> scope(std::string name) {
  auto s = std::make_shared<sdk::InstrumentationScope>();
  s->name = std::move(name);
  return s;
}

// Builds a batch of one sampled span with fresh random ids. Every call makes a new default scope
// object unless the caller passes one, so spans that should share a scope need it passed in.
std::vector<sdk::SpanData> span_batch(std::string name, std::shared_ptr<const sdk::InstrumentationScope> sc = nullptr) {
  sdk::SpanData s;
  s.name = std::move(name);
  s.context.trace_id = sdk::random_trace_id();
  s.context.span_id = sdk::random_span_id();
  s.context.trace_flags = sdk::kTraceFlagSampled;
  s.scope = sc ? std::move(sc) : scope("marrowby-vi-app");
  std::vector<sdk::SpanData> out;
  out.push_back(std::move(s));
  return out;
}

std::string first_span_name(const otlp::ResourceSpans& rs) { return rs.scope_spans.at(0).spans.at(0).name; }

TEST(SpanExport, BatchesBeforeTheMetaAreHeldAndGoFirstOnceItIsFilled) {
  auto client = std::make_shared<FakeSender>();
  auto slot = std::make_shared<MetaSlot>();
  FaroSpanExporter exporter(client, slot);
  for (auto name : {"a", "b", "c"}) exporter.export_spans(span_batch(name));
  EXPECT_TRUE(client->sent.empty());
  EXPECT_EQ(exporter.held_back(), 3u);

  // Filling the slot sends nothing by itself. The next export does, and it puts a, b and c in
  // front of d in a single payload. Each exported batch becomes one ResourceSpans, which is also
  // the unit that held_back() counts for spans.
  slot->fill(filled_slot()->get());
  exporter.export_spans(span_batch("d"));
  ASSERT_EQ(client->sent.size(), 1u);
  const auto& rs = client->sent[0].resource_spans;
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(first_span_name(rs[0]), "a");
  EXPECT_EQ(first_span_name(rs[3]), "d");
  EXPECT_TRUE(client->sent[0].logs.empty());
  EXPECT_EQ(client->sent[0].meta->session.id, "0123456789abcdef");
  EXPECT_EQ(exporter.held_back(), 0u);
}

// The limit of 500 applies to what is kept after a failure, and the newest batches are the ones
// that go. With 480 held, the new one fits and 481 stay; with 500 held, 501 are pending, "new" is
// lost and "499" is the newest left.
TEST(SpanExport, RetryableFailureKeepsTheOldestFiveHundred) {
  struct Case {
    int held;
    std::size_t back;
    const char* newest_kept;
  };
  for (auto c : {Case{480, 481, "new"}, Case{500, 500, "499"}}) {
    auto client = std::make_shared<FakeSender>();
    auto slot = std::make_shared<MetaSlot>();
    FaroSpanExporter exporter(client, slot);
    // The slot is still empty here, so these exports only build up the queue and consume no
    // scripted answer.
    for (int i = 0; i < c.held; ++i) exporter.export_spans(span_batch(std::to_string(i)));
    slot->fill(filled_slot()->get());
    client->reject(503);
    ScopedCapture cap(Level::Debug);
    exporter.export_spans(span_batch("new"));
    EXPECT_EQ(client->sent.size(), 1u);
    // One full payload was tried and failed. The remaining parts are not attempted after that, yet
    // they count as held back together with the failed ones.
    EXPECT_EQ(client->sent[0].resource_spans.size(), kMaxPartsPerPayload);
    EXPECT_EQ(exporter.held_back(), c.back);
    EXPECT_EQ(cap->count(kHeldBack), 1u);
    // Drain: the order is the old one, oldest first.
    exporter.export_spans(span_batch("later"));
    std::vector<std::string> names;
    // Starts at 1 because sent[0] is the failed attempt, whose spans are sent again and would
    // otherwise be counted twice.
    for (std::size_t i = 1; i < client->sent.size(); ++i) {
      for (const auto& rs : client->sent[i].resource_spans) names.push_back(first_span_name(rs));
    }
    // The 500 kept batches plus "later" make 501, and all of them go out: the limit does not trim
    // a queue that can be sent.
    ASSERT_EQ(names.size(), c.back + 1);
    EXPECT_EQ(names.front(), "0");
    EXPECT_EQ(names[c.back - 1], c.newest_kept);
    EXPECT_EQ(names.back(), "later");
  }
}

TEST(SpanExport, KeepsFailingWithoutNewSpansMeansNoRequest) {
  auto client = std::make_shared<FakeSender>();
  FaroSpanExporter exporter(client, filled_slot());
  client->reject(500);
  exporter.export_spans(span_batch("a"));
  EXPECT_EQ(client->sent.size(), 1u);
  EXPECT_EQ(exporter.held_back(), 1u);
  // Nothing but a new batch makes the exporter try again.
  EXPECT_EQ(client->sent.size(), 1u);
}

TEST(SpanExport, ScopesGroupedInFirstSeenOrderWithTheResource) {
  auto client = std::make_shared<FakeSender>();
  FaroSpanExporter exporter(client, filled_slot());
  sdk::Resource resource;
  resource.set("service.name", "marrowby-vi-app");
  resource.set("service.version", "0.5.1");
  resource.schema_url = "https://schema";
  exporter.set_resource(resource);
  auto a = scope("A");
  auto b = scope("B");
  std::vector<sdk::SpanData> batch;
  // B comes first in the batch although A sorts before it, so the expected order B, A can only
  // come from first appearance. Spans 2 and 3 share one scope object and must land in the same
  // group, in batch order.
  for (auto [name, sc] : {std::pair{"1", b}, std::pair{"2", a}, std::pair{"3", a}}) {
    auto one = span_batch(name, sc);
    batch.push_back(std::move(one[0]));
  }
  // The parent has to be set before the batch is moved into the exporter. Span 1 keeps no parent,
  // which must come out as an empty id and not as eight zero bytes.
  batch[1].parent_span_id = batch[0].context.span_id;
  exporter.export_spans(std::move(batch));
  ASSERT_EQ(client->sent.size(), 1u);
  const auto& rs = client->sent[0].resource_spans.at(0);
  ASSERT_TRUE(rs.resource);
  EXPECT_EQ(rs.resource->attributes, resource.attributes);
  EXPECT_EQ(rs.schema_url, "https://schema");
  ASSERT_EQ(rs.scope_spans.size(), 2u);
  EXPECT_EQ(rs.scope_spans[0].scope->name, "B");
  ASSERT_EQ(rs.scope_spans[0].spans.size(), 1u);
  EXPECT_EQ(rs.scope_spans[1].scope->name, "A");
  ASSERT_EQ(rs.scope_spans[1].spans.size(), 2u);
  EXPECT_EQ(rs.scope_spans[1].spans[0].name, "2");
  EXPECT_EQ(rs.scope_spans[1].spans[1].name, "3");
  const auto& s = rs.scope_spans[1].spans[0];
  EXPECT_EQ(s.trace_id.size(), 16u);
  EXPECT_EQ(s.span_id.size(), 8u);
  EXPECT_EQ(s.parent_span_id.size(), 8u);
  EXPECT_TRUE(rs.scope_spans[0].spans[0].parent_span_id.empty());
  // The low byte carries the sampled flag, 0x01. In OTLP, 0x100 says that it is known whether the
  // parent is remote, and the unset 0x200 says that it is not. Kind 1 is an internal span.
  EXPECT_EQ(s.flags, 0x101u);
  EXPECT_EQ(s.kind, 1);
}

// For logs the limit counts entries, not batches: 480 + 30 makes 510, so 500 stay and 10 are lost.
// That loss is silent, with no event even at debug level.
TEST(LogExport, WithoutMetaOnlyWhatFitsIsQueued) {
  auto client = std::make_shared<FakeSender>();
  FaroLogExporter exporter(client, std::make_shared<MetaSlot>());
  ScopedCapture cap(Level::Debug);
  exporter.export_logs(log_batch(0, 480));
  exporter.export_logs(log_batch(480, 30));
  EXPECT_EQ(exporter.held_back(), 500u);
  EXPECT_TRUE(client->sent.empty());
  EXPECT_TRUE(cap->events().empty()) << cap->dump();
}

TEST(LogExport, AtMostFiftyEntriesAPayloadInRecordOrder) {
  auto client = std::make_shared<FakeSender>();
  FaroLogExporter exporter(client, filled_slot());
  exporter.export_logs(log_batch(0, 120));
  ASSERT_EQ(client->sent.size(), 3u);
  EXPECT_EQ(messages(client->sent[0]), numbers(0, 50));
  EXPECT_EQ(messages(client->sent[1]), numbers(50, 50));
  EXPECT_EQ(messages(client->sent[2]), numbers(100, 20));
  for (const auto& p : client->sent) EXPECT_TRUE(p.resource_spans.empty());
  EXPECT_EQ(exporter.held_back(), 0u);
}

// 60 entries held back after a failure, then a batch of 10.
struct HeldSixty {
  // Must stay above the exporter, whose initializer reads it; members are initialized in
  // declaration order.
  std::shared_ptr<FakeSender> client = std::make_shared<FakeSender>();
  FaroLogExporter exporter{client, filled_slot()};
  HeldSixty() {
    // One rejection is enough. The 60 entries would need payloads of 50 and 10, but the first 503
    // ends the run and all 60 are kept. That uses up the script, and clearing the record lets each
    // test count its own attempts from zero.
    client->reject(503);
    exporter.export_logs(log_batch(0, 60));
    EXPECT_EQ(exporter.held_back(), 60u);
    client->sent.clear();
  }
};

// A 400 costs only the payload it answers. The 60 held entries and the 10 new ones are cut into 50
// and 20; the first 50 are dropped, and the last 20 still go out because the script is empty by
// then.
TEST(LogExport, RejectedPayloadIsDroppedAndTheRestIsSent) {
  HeldSixty h;
  h.client->reject(400);
  ScopedCapture cap(Level::Debug);
  h.exporter.export_logs(log_batch(60, 10));
  ASSERT_EQ(h.client->sent.size(), 2u);
  EXPECT_EQ(messages(h.client->sent[0]), numbers(0, 50));
  EXPECT_EQ(messages(h.client->sent[1]), numbers(50, 20));
  EXPECT_EQ(h.exporter.held_back(), 0u);
  ASSERT_EQ(cap->count(kDropped), 1u);
  auto e = *cap->first(kDropped);
  EXPECT_EQ(e.level, Level::Debug);
  EXPECT_EQ(e.target, "opentelemetry_faro::exporter");
  EXPECT_EQ(platform::log::testing::text_field(e, "error"), "Faro collector rejected the payload with 400 Bad Request: no");
}

// Unlike a 400, a 503 stops the run after one attempt, and the failed 50 return to the front of
// the queue. All 70 are kept in order, so one more entry gives payloads of 50 and 21.
TEST(LogExport, RetryableFailureSendsOnceAndKeepsEverythingInOrder) {
  HeldSixty h;
  h.client->reject(503);
  ScopedCapture cap(Level::Debug);
  h.exporter.export_logs(log_batch(60, 10));
  EXPECT_EQ(h.client->sent.size(), 1u);
  EXPECT_EQ(h.exporter.held_back(), 70u);
  EXPECT_EQ(cap->count(kHeldBack), 1u);
  EXPECT_EQ(cap->count(kDropped), 0u);
  EXPECT_EQ(platform::log::testing::text_field(*cap->first(kHeldBack), "error"),
            "Faro collector rejected the payload with 503 Service Unavailable: no");
  h.client->sent.clear();
  h.exporter.export_logs(log_batch(70, 1));
  ASSERT_EQ(h.client->sent.size(), 2u);
  EXPECT_EQ(messages(h.client->sent[0]), numbers(0, 50));
  EXPECT_EQ(messages(h.client->sent[1]), numbers(50, 21));
}

// Such an error is not retryable, so it does not stop the loop either: 70 entries make two
// payloads, and each is tried, dropped and logged separately.
TEST(LogExport, UnbuildableRequestDropsEveryPayload) {
  auto client = std::make_shared<FakeSender>();
  FaroLogExporter exporter(client, filled_slot());
  client->answers.push_back(tl::unexpected(CollectorError::unbuildable("bad address")));
  client->answers.push_back(tl::unexpected(CollectorError::unbuildable("bad address")));
  ScopedCapture cap(Level::Debug);
  exporter.export_logs(log_batch(0, 70));
  EXPECT_EQ(client->sent.size(), 2u);
  EXPECT_EQ(exporter.held_back(), 0u);
  EXPECT_EQ(cap->count(kDropped), 2u);
}

// Checks the edges of the OpenTelemetry ranges. Number 0, meaning unspecified, counts as info, and
// the fatal range up to 24 falls under error, as there is no level above it.
TEST(LogConversion, SeverityNumbersGiveLevels) {
  const std::pair<int, LogLevel> cases[] = {{0, LogLevel::Info},     {4, LogLevel::Trace},   {5, LogLevel::Debug},
                                            {12, LogLevel::Info},    {13, LogLevel::Warning}, {16, LogLevel::Warning},
                                            {17, LogLevel::Error},   {24, LogLevel::Error}};
  for (auto [number, level] : cases) {
    sdk::LogRecord r;
    r.severity_number = number;
    EXPECT_EQ(convert_log_record(r).level, level) << number;
  }
}

TEST(LogConversion, BodyContextTraceAndTime) {
  sdk::LogRecord r;
  // The key "n" appears twice and the later value, 4, wins. Values become plain text, so the
  // double 3.0 reads "3" and not "3.0".
  r.attributes = {{"target", otlp::AnyValue("attr"), 0},
                  {"n", otlp::AnyValue(std::int64_t{-3}), 0},
                  {"d", otlp::AnyValue(3.0), 0},
                  {"f", otlp::AnyValue(0.1), 0},
                  {"b", otlp::AnyValue(true), 0},
                  {"n", otlp::AnyValue(std::int64_t{4}), 0}};
  // The record's own target overrides the attribute of the same name. When it is empty, as in the
  // second record below, the attribute stays.
  r.target = "marrowby_vi_gui::updater";
  r.trace_context = sdk::LogTraceContext{{0, 1}, {0, 0, 0, 0, 0, 0, 0, 0xa}, 1};
  // The event time is left at 0, so the observed time steps in. In the second record both are set
  // and the event time wins: 2'000'000'007 ns gives 2 s and 7 ns.
  r.observed_timestamp_unix_nano = 5;
  auto e = convert_log_record(r);
  EXPECT_EQ(e.message, "");
  const std::map<std::string, std::string> context{
      {"target", "marrowby_vi_gui::updater"}, {"n", "4"}, {"d", "3"}, {"f", "0.1"}, {"b", "true"}};
  EXPECT_EQ(e.context, context);
  ASSERT_TRUE(e.trace);
  EXPECT_EQ(e.trace->trace_id, "00010000000000000000000000000000");
  EXPECT_EQ(e.trace->span_id, "000000000000000a");
  EXPECT_EQ(e.timestamp.unix_seconds, 0);
  EXPECT_EQ(e.timestamp.nanosecond, 5u);

  sdk::LogRecord keeps;
  keeps.attributes = {{"target", otlp::AnyValue("attr"), 0}};
  keeps.timestamp_unix_nano = 2'000'000'007;
  keeps.observed_timestamp_unix_nano = 5;
  auto k = convert_log_record(keeps);
  EXPECT_EQ(k.context.at("target"), "attr");
  EXPECT_EQ(k.timestamp.unix_seconds, 2);
  EXPECT_EQ(k.timestamp.nanosecond, 7u);
  EXPECT_FALSE(k.trace);

  // With neither time set, conversion takes the clock. The earlier reading is cut to whole
  // seconds, so the comparison holds even when both fall within the same second.
  const auto before = sdk::now_unix_nano() / 1'000'000'000;
  auto now = convert_log_record(sdk::LogRecord{});
  EXPECT_GE(static_cast<std::uint64_t>(now.timestamp.unix_seconds), before);
}

// Among statuses, 408, 429 and the 5xx range are worth retrying; other 4xx codes are not, since
// the same payload would be refused again. A failure without any status, such as a timeout, is
// retryable, while a request that cannot be built is not.
TEST(CollectorErrors, TextsAndWhatIsWorthRetrying) {
  for (int s : {408, 429, 500, 503, 599}) {
    EXPECT_TRUE(CollectorError(PayloadRejected{static_cast<std::uint16_t>(s), ""}).is_retryable()) << s;
  }
  for (int s : {199, 300, 400, 401, 403, 404, 413}) {
    EXPECT_FALSE(CollectorError(PayloadRejected{static_cast<std::uint16_t>(s), ""}).is_retryable()) << s;
  }
  EXPECT_TRUE(CollectorError::failed("timeout").is_retryable());
  EXPECT_FALSE(CollectorError::unbuildable("bad header").is_retryable());
  EXPECT_EQ(CollectorError::failed("timeout").message(), "timeout");
  EXPECT_EQ(CollectorError(PayloadRejected{503, "busy"}).message(),
            "Faro collector rejected the payload with 503 Service Unavailable: busy");
  // An unknown code gets a placeholder instead of a reason phrase, and the colon and space remain
  // even when the body is empty.
  EXPECT_EQ(CollectorError(PayloadRejected{599, ""}).message(),
            "Faro collector rejected the payload with 599 <unknown status code>: ");
  EXPECT_EQ(CollectorError(PayloadRejected{413, "big"}).log_form(), "PayloadRejected { status: 413, body: \"big\" }");
}

}  // namespace
}  // namespace opentelemetry_faro::exporter
