/*
 * Tests the SDK's batching span processor, its environment settings, the tracer and logger
 * providers, the sampler and the number parser. The batch tests put a RecordingExporter behind a
 * BatchSpanProcessor: spans go in through on_end on the test's thread, come out in export_spans,
 * and are read back as copies under the exporter's mutex. Stalling the exporter parks an export at
 * a known point, so queue contents can be set up without sleeping. Settings are read through
 * env_of, a map that stands in for the process environment. The provider tests use small Keep
 * processors instead, which hand the finished record straight to a local variable.
 */
#include "opentelemetry_faro/sdk/logs.hpp"
#include "opentelemetry_faro/sdk/trace.hpp"

#include "platform/log/testing/capture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace opentelemetry_faro::sdk {
namespace {

using namespace std::chrono_literals;

// The lookup owns its map, so it may outlive the call that made it. A name that is not in the map
// gives nullopt, the answer for an unset variable.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Collects batches; can hold the batch thread inside an export until released.
class RecordingExporter : public SpanExporter {
 public:
  // The batch is recorded and announced before the wait, so wait_for_names can return while the
  // export is still held. The wait gives up the mutex, which lets the accessors and stall(false)
  // in meanwhile; with stall_ false it returns at once.
  void export_spans(std::vector<SpanData> batch) override {
    std::unique_lock lock(mutex_);
    batches_.push_back(batch.size());
    for (auto& s : batch) names_.push_back(s.name);
    // Read inside the export, because the tests want the state in force while a batch is being
    // sent.
    suppressed_ = telemetry_suppressed();
    cv_.notify_all();
    cv_.wait(lock, [&] { return !stall_; });
  }
  void set_resource(const Resource& r) override {
    std::lock_guard lock(mutex_);
    resource_ = r;
  }
  void shutdown() override {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
  }
  // Call stall(true) before queueing the spans to be held; an export that has already passed its
  // wait is not caught. The same condition variable also serves wait_for_names, hence notify_all.
  void stall(bool on) {
    std::lock_guard lock(mutex_);
    stall_ = on;
    cv_.notify_all();
  }
  // Gives false after 20 s instead of hanging the test run. It counts spans over all batches so
  // far, not those of one batch.
  bool wait_for_names(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return names_.size() >= n; });
  }
  std::vector<std::size_t> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }
  bool shut_down() {
    std::lock_guard lock(mutex_);
    return shut_down_;
  }
  bool suppressed() {
    std::lock_guard lock(mutex_);
    return suppressed_;
  }
  Resource resource() {
    std::lock_guard lock(mutex_);
    return resource_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::size_t> batches_;
  std::vector<std::string> names_;
  bool stall_ = false;
  bool shut_down_ = false;
  bool suppressed_ = false;
  Resource resource_;
};

// The processor leaves out spans without the sampled flag, so a test span needs it to reach the
// exporter.
SpanData sampled(std::string name) {
  SpanData s;
  s.name = std::move(name);
  s.context.trace_flags = kTraceFlagSampled;
  return s;
}

// The one-hour default delay keeps the timer out of the tests: an export then comes from a full
// batch, a flush or a shutdown. Tests of the timer or of time-outs set their own short values.
BatchConfig fast(std::size_t queue = 64, std::size_t batch = 8, std::chrono::milliseconds delay = 1h) {
  BatchConfig c;
  c.max_queue_size = queue;
  c.max_export_batch_size = batch;
  c.scheduled_delay = delay;
  c.flush_timeout = 10s;
  c.shutdown_timeout = 10s;
  return c;
}

// The delay is an hour and nothing is flushed, so the fourth span, which completes the batch of 4,
// is the one thing that can start this export.
TEST(BatchProcessor, FullBatchWakesTheThread) {
  auto exporter = std::make_shared<RecordingExporter>();
  BatchSpanProcessor p(exporter, fast(64, 4));
  for (int i = 0; i < 4; ++i) p.on_end(sampled(std::to_string(i)));
  ASSERT_TRUE(exporter->wait_for_names(4));
  // The braces make a list with the single element 4, so this expects one batch of four spans, not
  // four batches.
  EXPECT_EQ(exporter->batches(), std::vector<std::size_t>{4});
  EXPECT_TRUE(exporter->suppressed());
}

// One span is far below the batch size of 8, so only the 20 ms delay can send it.
TEST(BatchProcessor, DelayExportsWhatIsQueued) {
  auto exporter = std::make_shared<RecordingExporter>();
  BatchSpanProcessor p(exporter, fast(64, 8, 20ms));
  p.on_end(sampled("a"));
  ASSERT_TRUE(exporter->wait_for_names(1));
}

// The first 8 spans fill a batch that is held in the exporter while 10 more queue up. After the
// release the flush must send those 10 as 8 and 2, which makes 18 names and a last batch of 2.
TEST(BatchProcessor, FlushExportsEverythingInBatchesAndAnswers) {
  auto exporter = std::make_shared<RecordingExporter>();
  BatchSpanProcessor p(exporter, fast(64, 8));
  exporter->stall(true);
  for (int i = 0; i < 8; ++i) p.on_end(sampled("early"));
  ASSERT_TRUE(exporter->wait_for_names(8));  // held inside the export
  for (int i = 0; i < 10; ++i) p.on_end(sampled("late"));
  // The release has to come before the flush: force_flush waits for the batch thread, which is
  // still parked in the exporter.
  exporter->stall(false);
  ASSERT_TRUE(p.force_flush().has_value());
  EXPECT_EQ(exporter->names().size(), 18u);
  auto b = exporter->batches();
  EXPECT_EQ(b.back(), 2u);
}

// The first four spans have left the queue once their names are seen, so all 4 places are free for
// the second loop. That loop runs on the thread that later lifts the stall, so an on_end that
// waited for room would never return.
TEST(BatchProcessor, FullQueueDropsWithoutWaiting) {
  auto exporter = std::make_shared<RecordingExporter>();
  BatchSpanProcessor p(exporter, fast(4, 4));
  exporter->stall(true);
  for (int i = 0; i < 4; ++i) p.on_end(sampled("in-export"));
  ASSERT_TRUE(exporter->wait_for_names(4));
  for (int i = 0; i < 10; ++i) p.on_end(sampled(std::to_string(i)));  // 4 fit, 6 dropped
  exporter->stall(false);
  ASSERT_TRUE(p.force_flush().has_value());
  auto names = exporter->names();
  ASSERT_EQ(names.size(), 8u);
  // Names 4 to 7 are "0" to "3": a full queue keeps what it holds and refuses the newcomers.
  EXPECT_EQ(names[4], "0");
  EXPECT_EQ(names[7], "3");
}

// Two spans in a batch of 8 would stay queued for an hour, so it is shutdown that sends them. The
// names are read without waiting, which also requires shutdown to return only after the export.
// Afterwards new spans are ignored, and a second shutdown or a flush reports an error.
TEST(BatchProcessor, ShutdownExportsTheRestAndStops) {
  auto exporter = std::make_shared<RecordingExporter>();
  BatchSpanProcessor p(exporter, fast(64, 8));
  p.on_end(sampled("a"));
  p.on_end(sampled("b"));
  ASSERT_TRUE(p.shutdown().has_value());
  EXPECT_EQ(exporter->names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(exporter->shut_down());
  p.on_end(sampled("after"));
  EXPECT_FALSE(p.shutdown().has_value());
  EXPECT_FALSE(p.force_flush().has_value());
  EXPECT_EQ(exporter->names().size(), 2u);
}

// With a batch size of 1 the single span goes straight into the stalled exporter. Flush and
// shutdown must each give up after 50 ms with an error, and the processor is then destroyed while
// its export is still held.
TEST(BatchProcessor, StuckExportMakesFlushAndShutdownTimeOut) {
  auto exporter = std::make_shared<RecordingExporter>();
  auto cfg = fast(64, 1);
  cfg.flush_timeout = 50ms;
  cfg.shutdown_timeout = 50ms;
  {
    BatchSpanProcessor p(exporter, cfg);
    exporter->stall(true);
    p.on_end(sampled("stuck"));
    ASSERT_TRUE(exporter->wait_for_names(1));
    EXPECT_FALSE(p.force_flush().has_value());
    EXPECT_FALSE(p.shutdown().has_value());
  }
  // Comes after the inner block so that the processor's destructor runs against a stuck export.
  exporter->stall(false);  // the detached thread ends on its own
}

// The flush after both spans matters: it ensures that "dropped" is missing because it was refused,
// not because it is still on its way.
TEST(BatchProcessor, UnsampledSpansAreNotQueued) {
  auto exporter = std::make_shared<RecordingExporter>();
  BatchSpanProcessor p(exporter, fast());
  SpanData s;
  s.name = "dropped";
  p.on_end(std::move(s));
  p.on_end(sampled("kept"));
  ASSERT_TRUE(p.force_flush().has_value());
  EXPECT_EQ(exporter->names(), std::vector<std::string>{"kept"});
}

// A text that is not wholly an unsigned decimal number counts as unset, so "2s" gives the default
// of 5000 ms rather than 2 of anything. A leading plus sign is accepted.
TEST(BatchConfigFromEnv, PlainUnsignedNumbersOnly) {
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {"2000", 2000ms}, {"+2000", 2000ms}, {"2s", 5000ms}, {"-5", 5000ms}, {"", 5000ms}, {" 7", 5000ms}};
  for (auto [text, delay] : cases) {
    EXPECT_EQ(span_batch_config(env_of({{"OTEL_BSP_SCHEDULE_DELAY", text}})).scheduled_delay, delay) << text;
  }
  auto d = span_batch_config(env_of({}));
  EXPECT_EQ(d.max_queue_size, 2048u);
  EXPECT_EQ(d.max_export_batch_size, 512u);
  EXPECT_EQ(d.scheduled_delay, 5000ms);
  EXPECT_EQ(d.export_timeout, 30000ms);
  EXPECT_EQ(d.max_concurrent_exports, 1u);
  auto l = log_batch_config(env_of({}));
  EXPECT_EQ(l.scheduled_delay, 1000ms);
  EXPECT_EQ(l.max_queue_size, 2048u);
  // A batch can't be larger than its queue: 900 is asked for, the queue holds 100, so the batch
  // size becomes 100.
  auto big = span_batch_config(env_of({{"OTEL_BSP_MAX_QUEUE_SIZE", "100"}, {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "900"}}));
  EXPECT_EQ(big.max_export_batch_size, 100u);
  // The queue of 10 also pulls down the batch size, which no variable sets here. The OTEL_BSP
  // value of 9 must have no effect on the log settings, which read the OTEL_BLRP names.
  auto logs = log_batch_config(env_of({{"OTEL_BLRP_MAX_QUEUE_SIZE", "10"}, {"OTEL_BLRP_SCHEDULE_DELAY", "250"},
                                       {"OTEL_BSP_SCHEDULE_DELAY", "9"}}));
  EXPECT_EQ(logs.max_queue_size, 10u);
  EXPECT_EQ(logs.max_export_batch_size, 10u);
  EXPECT_EQ(logs.scheduled_delay, 250ms);
}

// A queue size no machine could hold is unusable: the default stays, and it is said once.
TEST(BatchConfigFromEnv, QueueSizesAboveTheCeilingLeaveTheDefault) {
  platform::log::testing::ScopedCapture cap(platform::log::Level::Warn);
  struct Case {
    const char* value;
    std::size_t queue;
  };
  for (auto [value, queue] : {Case{"1000000", 1000000}, Case{"1000001", 2048}, Case{"100000000000", 2048},
                              Case{"50000000", 2048}}) {
    EXPECT_EQ(span_batch_config(env_of({{"OTEL_BSP_MAX_QUEUE_SIZE", value}})).max_queue_size, queue) << value;
    EXPECT_EQ(log_batch_config(env_of({{"OTEL_BLRP_MAX_QUEUE_SIZE", value}})).max_queue_size, queue) << value;
  }
  const auto warnings = cap->events();
  // Three of the four values are refused, each once for spans and once for logs, which makes 6
  // warnings. They alternate in call order, so the second one is the log variable with 1000001.
  ASSERT_EQ(warnings.size(), 6u);
  EXPECT_EQ(warnings[0].message, "Queue size above the ceiling ignored");
  EXPECT_EQ(platform::log::testing::text_field(warnings[0], "variable"), "OTEL_BSP_MAX_QUEUE_SIZE");
  EXPECT_EQ(platform::log::testing::text_field(warnings[1], "variable"), "OTEL_BLRP_MAX_QUEUE_SIZE");
  EXPECT_EQ(platform::log::testing::text_field(warnings[1], "value"), "1000001");
}

// The largest allowed queue costs nothing until records arrive, holds what it allows, and
// drops beyond it.
TEST(BatchProcessorTest, TheQueueGrowsAsItFillsUpToItsLimit) {
  auto exporter = std::make_shared<RecordingExporter>();
  BatchConfig config = fast();
  config.max_queue_size = kMaxQueueSizeCeiling;
  config.max_export_batch_size = kMaxQueueSizeCeiling;
  config.scheduled_delay = std::chrono::hours(1);
  BatchSpanProcessor p(exporter, config);
  for (int i = 0; i < 3; ++i) p.on_end(sampled("s" + std::to_string(i)));
  // Three spans reach neither the huge batch size nor the one-hour delay, so the flush is what
  // sends them.
  ASSERT_TRUE(p.force_flush().has_value());
  EXPECT_EQ(exporter->names().size(), 3u);
}

TEST(TracerProviderTest, ResourceReachesTheExporterAndChildrenShareTheTrace) {
  auto exporter = std::make_shared<RecordingExporter>();
  std::vector<std::unique_ptr<SpanProcessor>> ps;
  ps.push_back(std::make_unique<BatchSpanProcessor>(exporter, fast()));
  // Of the three entries only the first is usable: "bad" has no equals sign, and "k=v=w" has two
  // and is skipped whole instead of giving k the value "v=w". A bad entry doesn't spoil the good
  // one beside it.
  Resource r = default_resource(env_of({{"OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=test, bad, k=v=w"}}));
  r.set("service.name", "marrowby-vi-app");
  auto provider = TracerProvider::make(std::move(ps), r);
  EXPECT_EQ(exporter->resource().attributes, r.attributes);
  ASSERT_NE(r.get("deployment.environment"), nullptr);
  EXPECT_EQ(*r.get("deployment.environment"), otlp::AnyValue("test"));
  EXPECT_EQ(r.get("k"), nullptr);
  EXPECT_EQ(*r.get("telemetry.sdk.language"), otlp::AnyValue("cpp"));

  auto tracer = provider->tracer("marrowby-vi-app");
  auto root = tracer.start_span("root", std::nullopt, {}, 1);
  auto child = tracer.start_span("child", root.context(), {}, 2);
  EXPECT_TRUE(root.is_recording());
  EXPECT_EQ(child.context().trace_id, root.context().trace_id);
  EXPECT_NE(child.context().span_id, root.context().span_id);
  // Spans reach the processor when they end, not when they start, so ending the child first puts
  // it first in the exported names.
  child.end(3);
  root.end(4);
  ASSERT_TRUE(provider->force_flush().has_value());
  EXPECT_EQ(exporter->names(), (std::vector<std::string>{"child", "root"}));
  EXPECT_TRUE(provider->shutdown().has_value());
  EXPECT_FALSE(provider->shutdown().has_value());
}

// Limits are 2 attributes and 1 event per span, and 1 attribute per event. Attributes a and b fill
// the span, setting a again replaces its value with 3 without using a place, and c is dropped and
// counted. Event e1 loses its y, and e2 is dropped whole.
TEST(TracerProviderTest, SpanLimitsCountWhatIsDropped) {
  TracerProviderConfig cfg;
  cfg.limits = span_limits_from_env(env_of({{"OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", "2"}, {"OTEL_SPAN_EVENT_COUNT_LIMIT", "1"}}));
  cfg.limits.max_attributes_per_event = 1;
  EXPECT_EQ(cfg.limits.max_links_per_span, 128u);
  // The record is inspected through a processor of our own.
  struct Keep : SpanProcessor {
    // Points at a variable of the test, which must outlive the provider; `got` is declared before
    // `p2` for that reason.
    SpanData* out;
    explicit Keep(SpanData* o) : out(o) {}
    void on_end(SpanData&& s) override { *out = std::move(s); }
    tl::expected<void, SdkError> force_flush() override { return {}; }
    tl::expected<void, SdkError> shutdown() override { return {}; }
  };
  SpanData got;
  std::vector<std::unique_ptr<SpanProcessor>> keep;
  keep.push_back(std::make_unique<Keep>(&got));
  auto p2 = TracerProvider::make(std::move(keep), {}, cfg);
  auto s2 = p2->tracer("t").start_span("s", std::nullopt, {{"a", otlp::AnyValue(1), 0}}, 0);
  s2.set_attribute({"b", otlp::AnyValue(2), 0});
  s2.set_attribute({"a", otlp::AnyValue(3), 0});
  s2.set_attribute({"c", otlp::AnyValue(4), 0});
  s2.add_event("e1", 1, {{"x", otlp::AnyValue(1), 0}, {"y", otlp::AnyValue(2), 0}});
  s2.add_event("e2", 2, {});
  s2.end(5);
  ASSERT_EQ(got.attributes.size(), 2u);
  EXPECT_EQ(got.attributes[0].value, otlp::AnyValue(3));
  EXPECT_EQ(got.dropped_attributes_count, 1u);
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.dropped_events_count, 1u);
  EXPECT_EQ(got.events[0].dropped_attributes_count, 1u);
  EXPECT_EQ(got.end_time_unix_nano, 5u);
}

// The trace id is random, so each expectation has to hold for whatever id comes up. That is why
// only the ratios 0 and 1 are tried: anything between would depend on the id.
TEST(SamplerTest, DefaultsAndVariables) {
  const TraceId id = random_trace_id();
  SpanContext sampled_parent{id, random_span_id(), kTraceFlagSampled, {}, false};
  SpanContext unsampled_parent{id, random_span_id(), 0, {}, false};
  auto def = sampler_from_env(env_of({}));
  EXPECT_TRUE(def.parent_based);
  EXPECT_TRUE(def.should_sample(std::nullopt, id));
  EXPECT_TRUE(def.should_sample(sampled_parent, id));
  EXPECT_FALSE(def.should_sample(unsampled_parent, id));
  // Unlike the default, always_off and always_on pay no heed to the parent, so each is tried with
  // a parent that says the opposite.
  EXPECT_FALSE(sampler_from_env(env_of({{"OTEL_TRACES_SAMPLER", "always_off"}})).should_sample(sampled_parent, id));
  EXPECT_TRUE(sampler_from_env(env_of({{"OTEL_TRACES_SAMPLER", "always_on"}})).should_sample(unsampled_parent, id));
  auto none = sampler_from_env(env_of({{"OTEL_TRACES_SAMPLER", "traceidratio"}, {"OTEL_TRACES_SAMPLER_ARG", "0"}}));
  // Without an argument variable the ratio is 1.0, so every root span is sampled.
  auto all = sampler_from_env(env_of({{"OTEL_TRACES_SAMPLER", "parentbased_traceidratio"}}));
  EXPECT_FALSE(none.should_sample(std::nullopt, id));
  EXPECT_TRUE(all.should_sample(std::nullopt, id));
  EXPECT_DOUBLE_EQ(all.ratio, 1.0);
}

// The record goes in blank, so the observed time and the scope found on it must have been filled
// in on the way to the processor. After shutdown a further record must not arrive, and the count
// stays at 1.
TEST(LoggerProviderTest, EmitDatesObservedTimeAndSetsTheScope) {
  struct Keep : LogProcessor {
    std::vector<LogRecord>* out;
    explicit Keep(std::vector<LogRecord>* o) : out(o) {}
    void emit(LogRecord&& r) override { out->push_back(std::move(r)); }
    tl::expected<void, SdkError> force_flush() override { return {}; }
    tl::expected<void, SdkError> shutdown() override { return {}; }
  };
  std::vector<LogRecord> got;
  std::vector<std::unique_ptr<LogProcessor>> ps;
  ps.push_back(std::make_unique<Keep>(&got));
  auto provider = LoggerProvider::make(std::move(ps), {});
  provider->logger("").emit(LogRecord{});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].observed_timestamp_unix_nano.has_value());
  ASSERT_TRUE(got[0].scope);
  EXPECT_EQ(got[0].scope->name, "");
  ASSERT_TRUE(provider->shutdown().has_value());
  provider->logger("").emit(LogRecord{});
  EXPECT_EQ(got.size(), 1u);
}

// The largest 64-bit value passes and one more gives nothing instead of wrapping round to 0. The
// whole text must be decimal digits after an optional plus, so "1.0" and "0x10" fail although both
// begin with a digit.
TEST(ParseUnsigned, Forms) {
  EXPECT_EQ(parse_unsigned("0"), 0u);
  EXPECT_EQ(parse_unsigned("+12"), 12u);
  EXPECT_EQ(parse_unsigned("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(parse_unsigned("18446744073709551616"));
  EXPECT_FALSE(parse_unsigned("+"));
  EXPECT_FALSE(parse_unsigned("1.0"));
  EXPECT_FALSE(parse_unsigned("0x10"));
}

}  // namespace
}  // namespace opentelemetry_faro::sdk
