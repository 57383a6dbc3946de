/*
 * Tests the way from a log call through filter, routing, batches and exporters to a sender, and
 * the panic report on top of it. Most tests use Routed, which builds a private pipeline with fake
 * senders: they log something, flush, and compare what arrived. The two death tests instead
 * install the process-wide routing and panic report in a child process and read the child's
 * standard error.
 */
#include "fake_collector.hpp"
#include "marrowby_vi_gui/telemetry/panic.hpp"
#include "marrowby_vi_gui/telemetry/pipeline.hpp"
#include "opentelemetry_faro/exporter/payload.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui::telemetry {
namespace {

using namespace std::chrono_literals;
using opentelemetry_faro::exporter::LogLevel;
using opentelemetry_faro::otlp::AnyValue;
using platform::log::Level;
using testing::FakeSender;

// A pipeline of its own, fed by a usage switch of its own, behind a fake collector.
struct Routed {
  // Stands before pipeline and handle on purpose: members are destroyed in reverse order, and the
  // routing holds the address of this switch.
  std::atomic<bool> usage{true};
  std::shared_ptr<FakeSender> spans = std::make_shared<FakeSender>();
  std::shared_ptr<FakeSender> logs = std::make_shared<FakeSender>();
  Pipeline pipeline;
  platform::log::SubscriberHandle handle;

  explicit Routed(bool on = true) {
    usage = on;
    PipelineConfig config;
    int made = 0;
    // The first call hands out the span sender, the second the log sender, matching the order in
    // build_pipeline. The reference to the local made is fine because the calls happen inside this
    // constructor.
    config.make_sender = [&]() -> std::shared_ptr<opentelemetry_faro::exporter::PayloadSender> {
      return made++ == 0 ? std::static_pointer_cast<opentelemetry_faro::exporter::PayloadSender>(spans) : logs;
    };
    // Every variable reads as unset, so the environment of the machine cannot change the batches
    // or the resource.
    config.env = [](const char*) { return std::optional<std::string>(); };
    // With a delay of one hour the timer does not fire during a test; the tests decide with
    // flush() when data leaves.
    config.adjust_batches = [](opentelemetry_faro::sdk::BatchConfig& c) { c.scheduled_delay = 1h; };
    config.usage_data = &usage;
    pipeline = build_pipeline("0123456789abcdef0123456789abcdef", std::move(config));
    handle = install_routing_scoped(pipeline.routing);
  }
  ~Routed() { handle.reset(); }

  // A failed ASSERT only leaves this function, not the test that called it.
  void flush() {
    ASSERT_TRUE(pipeline.providers.tracer_provider->force_flush().has_value());
    ASSERT_TRUE(pipeline.providers.logger_provider->force_flush().has_value());
  }
};

std::string hex(const std::vector<std::uint8_t>& b) { return opentelemetry_faro::exporter::hex_text(b); }

// Returns the first match, or null if the key is missing or has no value. The pointer leads into
// attrs, so the list must outlive it.
const AnyValue* attribute(const std::vector<opentelemetry_faro::otlp::KeyValue>& attrs, std::string_view key) {
  for (const auto& kv : attrs) {
    if (kv.key == key) return kv.value ? &*kv.value : nullptr;
  }
  return nullptr;
}

TEST(Routing, TargetsAndLevelsThatReachTheLogExporter) {
  struct Case {
    Level level;
    const char* target;
    std::optional<LogLevel> exported;
  };
  // An empty third column means the event must not arrive. The client rows show the higher
  // threshold, Info out and Warn in, and the last row shows that the name has to stand at the
  // start of the target.
  const Case cases[] = {
      {Level::Info, "marrowby_vi_gui::updater", LogLevel::Info},
      {Level::Debug, "marrowby_vi_gui::updater", std::nullopt},
      {Level::Info, "marrowby_vi_gui::updater::network", LogLevel::Info},
      {Level::Error, "marrowby_vi_gui", LogLevel::Error},
      {Level::Info, "marrowby_vi_client::transport", std::nullopt},
      {Level::Warn, "marrowby_vi_client::transport", LogLevel::Warning},
      {Level::Error, "marrowby_vi_client", LogLevel::Error},
      {Level::Error, "opentelemetry_faro::exporter", std::nullopt},
      {Level::Error, "marrowby_vi_releases::update", std::nullopt},
      {Level::Error, "platform::http", std::nullopt},
      {Level::Error, "gui_marrowby_vi_gui", std::nullopt},
  };
  Routed r;
  // The target doubles as the message. All events come from one thread, so the results can be
  // compared in the order of the table.
  for (const auto& c : cases) platform::log::event(c.level, c.target, c.target, {{"n", 1}});
  r.flush();
  std::vector<std::pair<std::string, LogLevel>> got;
  for (const auto& e : r.logs->logs()) got.emplace_back(e.context.at("target"), e.level);
  std::vector<std::pair<std::string, LogLevel>> want;
  for (const auto& c : cases) {
    if (c.exported) want.emplace_back(c.target, *c.exported);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(severity_number(Level::Trace), 1);
  EXPECT_EQ(severity_number(Level::Debug), 5);
  EXPECT_EQ(severity_number(Level::Info), 9);
  EXPECT_EQ(severity_number(Level::Warn), 13);
  EXPECT_EQ(severity_number(Level::Error), 17);
}

// The switch counts when an event is logged, not when it is exported: it is off again at the
// flush, and "second" still arrives.
TEST(Routing, UsageSwitchIsReadForEveryEvent) {
  Routed r(false);
  MVI_INFO("marrowby_vi_gui::updater", "first");
  r.usage = true;
  MVI_INFO("marrowby_vi_gui::updater", "second", {"version", "1.2.3"});
  r.usage = false;
  MVI_INFO("marrowby_vi_gui::updater", "third");
  r.flush();
  auto logs = r.logs->logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "second");
  EXPECT_EQ(logs[0].context.at("version"), "1.2.3");
  // Logged outside any span, so there is no trace to refer to.
  EXPECT_FALSE(logs[0].trace);
}

TEST(Routing, UsageOffSendsNothingAtAll) {
  Routed r(false);
  {
    platform::log::Span span(Level::Info, "marrowby_vi_gui::updater", "firmware_update");
    auto entered = span.enter();
    MVI_ERROR("marrowby_vi_gui::updater", "Update failed", {"error", "boom"});
  }
  // The panic report logs through the same routing, so the switch holds it back too.
  report_panic({PanicLocation{"a.cpp", 1, 2}, "boom"}, &r.pipeline.providers);
  r.flush();
  // Checks the payloads rather than their content: not even an empty one may be sent.
  EXPECT_TRUE(r.spans->payloads().empty());
  EXPECT_TRUE(r.logs->payloads().empty());
}

TEST(Routing, EventInsideAnAdmittedSpanCarriesItsIdsAndBecomesASpanEvent) {
  // The block below closes the span before the flush; a span still open would not be exported.
  Routed r;
  {
    platform::log::Span span(Level::Info, "marrowby_vi_gui::updater", "firmware_update", {{"device", "abc"}});
    auto entered = span.enter();
    span.record({"step", std::uint64_t{2}});
    MVI_ERROR("marrowby_vi_gui::updater", "Update failed", {"error", "the device refused"});
  }
  r.flush();
  auto spans = r.spans->spans();
  auto logs = r.logs->logs();
  ASSERT_EQ(spans.size(), 1u);
  ASSERT_EQ(logs.size(), 1u);
  const auto& s = spans[0];
  EXPECT_EQ(s.name, "firmware_update");
  ASSERT_TRUE(logs[0].trace);
  // The log entry carries the ids as hex text, the span as raw bytes, hence hex().
  EXPECT_EQ(logs[0].trace->trace_id, hex(s.trace_id));
  EXPECT_EQ(logs[0].trace->span_id, hex(s.span_id));
  EXPECT_EQ(logs[0].level, LogLevel::Error);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].name, "Update failed");
  EXPECT_EQ(*attribute(s.events[0].attributes, "error"), AnyValue("the device refused"));
  // add_field adds this copy of "error" to the span event.
  EXPECT_EQ(*attribute(s.events[0].attributes, "exception.message"), AnyValue("the device refused"));
  EXPECT_NE(attribute(s.events[0].attributes, "code.line.number"), nullptr);
  EXPECT_EQ(*attribute(s.attributes, "device"), AnyValue("abc"));
  // Recorded as unsigned 2 and exported as signed, since the value fits.
  EXPECT_EQ(*attribute(s.attributes, "step"), AnyValue(std::int64_t{2}));
  EXPECT_EQ(*attribute(s.attributes, "code.module.name"), AnyValue("marrowby_vi_gui::updater"));
  EXPECT_NE(attribute(s.attributes, "code.file.path"), nullptr);
  EXPECT_NE(attribute(s.attributes, "code.line.number"), nullptr);
  EXPECT_NE(attribute(s.attributes, "thread.id"), nullptr);
  EXPECT_NE(attribute(s.attributes, "thread.name"), nullptr);
  EXPECT_NE(attribute(s.attributes, "busy_ns"), nullptr);
  EXPECT_NE(attribute(s.attributes, "idle_ns"), nullptr);
  // The traces part carries the app's resource; the logs part none.
  const auto rs = r.spans->payloads().at(0).resource_spans.at(0);
  EXPECT_EQ(*attribute(rs.resource->attributes, "service.name"), AnyValue("marrowby-vi-app"));
  // The text comes from MVI_APP_VERSION, so the build has to define it as 0.5.1; the fallback
  // "0.0.0" would fail here.
  EXPECT_EQ(*attribute(rs.resource->attributes, "service.version"), AnyValue("0.5.1"));
  EXPECT_EQ(rs.scope_spans.at(0).scope->name, "marrowby-vi-app");
  EXPECT_TRUE(r.logs->payloads().at(0).resource_spans.empty());
}

TEST(Routing, TurnedAwaySpansAreNobodysParent) {
  Routed r;
  {
    platform::log::Span outer(Level::Info, "marrowby_vi_gui::updater", "outer");
    auto in_outer = outer.enter();
    // Info is too low for the client target, so this span is turned away, although it is entered
    // and lies between outer and child.
    platform::log::Span inner(Level::Info, "marrowby_vi_client::transport", "inner");
    auto in_inner = inner.enter();
    // Never entered, so the warning that follows belongs to outer and not to child.
    platform::log::Span child(Level::Info, "marrowby_vi_gui::updater", "child");
    MVI_WARN("marrowby_vi_client::transport", "inside");
  }
  MVI_WARN("marrowby_vi_client::transport", "outside");
  {
    // Debug is too low for the app's own target. The warning inside is still exported, but without
    // a trace, just like the one outside.
    platform::log::Span lone(Level::Debug, "marrowby_vi_gui::updater", "lone");
    auto entered = lone.enter();
    MVI_WARN("marrowby_vi_client::transport", "inside a span turned away");
  }
  r.flush();
  auto spans = r.spans->spans();
  ASSERT_EQ(spans.size(), 2u);
  // Picked by name, so the order in which the two spans were exported does not matter.
  const auto& child = spans[0].name == "child" ? spans[0] : spans[1];
  const auto& outer = spans[0].name == "outer" ? spans[0] : spans[1];
  EXPECT_EQ(hex(child.parent_span_id), hex(outer.span_id));
  EXPECT_EQ(child.trace_id, outer.trace_id);
  ASSERT_EQ(outer.events.size(), 1u);
  EXPECT_EQ(outer.events[0].name, "inside");
  auto logs = r.logs->logs();
  // In the order they were logged: inside, outside, inside the span turned away.
  ASSERT_EQ(logs.size(), 3u);
  ASSERT_TRUE(logs[0].trace);
  EXPECT_EQ(logs[0].trace->span_id, hex(outer.span_id));
  EXPECT_FALSE(logs[1].trace);
  EXPECT_FALSE(logs[2].trace);
}

TEST(Routing, SuppressedThreadsFeedNothing) {
  Routed r;
  {
    // Target and level would pass the filter, so only the suppression can keep this event out.
    opentelemetry_faro::sdk::SuppressTelemetry suppress;
    MVI_ERROR("marrowby_vi_gui::updater", "from a batch thread");
  }
  r.flush();
  EXPECT_TRUE(r.logs->payloads().empty());
}

TEST(PanicReport, LogsTheErrorAndFlushesBeforeReturning) {
  Routed r;
  // Waits in the batch until the report flushes; its arrival shows that the flush empties the
  // whole queue and not just the report.
  MVI_INFO("marrowby_vi_gui::updater", "queued before");
  PanicInfo info{PanicLocation{"src/updater.cpp", 12, 5}, "index out of range"};
  EXPECT_EQ(info.text(), "panicked at src/updater.cpp:12:5:\nindex out of range");
  // The providers are passed in because Routed does not store its pair for telemetry_providers().
  report_panic(info, &r.pipeline.providers);
  // No waiting: the report's flush has already handed everything to the collector.
  auto logs = r.logs->logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].message, "queued before");
  EXPECT_EQ(logs[1].message, "The app panicked");
  EXPECT_EQ(logs[1].level, LogLevel::Error);
  // The maps must be equal, so any further context entry would fail the test.
  const std::map<std::string, std::string> context{{"panic", info.text()}, {"target", "marrowby_vi_gui::telemetry"}};
  EXPECT_EQ(logs[1].context, context);
}

}  // namespace
}  // namespace marrowby_vi_gui::telemetry

namespace marrowby_vi_gui::telemetry {
namespace {

// The filter is asked when a span starts. on_span_record and on_span_end look only at open_, so a
// span that was let in still takes its late field and ends properly.
TEST(Routing, ASpanAdmittedAtItsStartEndsEvenAfterUsageWentOff) {
  Routed r;
  {
    platform::log::Span span(Level::Info, "marrowby_vi_gui::updater", "firmware_update");
    r.usage = false;
    span.record({"late", true});
  }
  r.flush();
  auto spans = r.spans->spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "firmware_update");
  EXPECT_EQ(*attribute(spans[0].attributes, "late"), AnyValue(true));
}

// Writes what reaches the collector to standard error, where the death test reads it.
class StderrSender : public opentelemetry_faro::exporter::PayloadSender {
 public:
  tl::expected<void, opentelemetry_faro::exporter::CollectorError> send_payload(
      const opentelemetry_faro::exporter::TelemetryPayload& payload) override {
    for (const auto& e : payload.logs) {
      auto panic = e.context.find("panic");
      std::fprintf(stderr, "collector got: %s %s\n", e.message.c_str(), panic == e.context.end() ? "" : panic->second.c_str());
    }
    return {};
  }
};

// Installs the same process-wide pieces as init_telemetry, which stay until the process ends. For
// that reason it is called only from the statements of the death tests, which run in a child
// process.
void set_up_the_report() {
  // Static because the installed routing lives as long as the process and keeps reading this
  // switch.
  static std::atomic<bool> usage{true};
  PipelineConfig config;
  config.make_sender = [] { return std::make_shared<StderrSender>(); };
  config.env = [](const char*) { return std::optional<std::string>(); };
  // The timer cannot be what sends the report; it has to leave through the flush in report_panic.
  config.adjust_batches = [](opentelemetry_faro::sdk::BatchConfig& c) { c.scheduled_delay = std::chrono::hours(1); };
  config.usage_data = &usage;
  auto pipeline = build_pipeline("id", std::move(config));
  install_routing(pipeline.routing);
  store_telemetry_providers(pipeline.providers);
  install_panic_report();
}

void throw_from_a_thread() {
  set_up_the_report();
  // An exception that leaves a thread's function calls std::terminate, which runs the handler set
  // by install_panic_report.
  std::thread([] { throw std::runtime_error("escaped the thread"); }).join();
}

void stop_fatally() {
  set_up_the_report();
  // The expected report names this line's file as its place, whereas an uncaught exception is
  // reported with a place in panic.cpp.
  platform::runtime::fatal_stop("the async runtime failed to start: no threads");
}

// Without a place of its own, a terminate is reported at the terminate handler.
TEST(PanicReportDeathTest, AnUncaughtExceptionIsReportedAndFlushedBeforeTheProcessEnds) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the dying child's own output does not reach GoogleTest's death-test pipe, so the reason it died cannot be read";
#endif
  // This style starts the test binary afresh for the child instead of only forking a process that
  // may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The order in the pattern matters: the collector's line has to come before "terminate called",
  // the message of the previous handler, which on_terminate calls after the report.
  EXPECT_DEATH(throw_from_a_thread(),
               "collector got: The app panicked panicked at .*panic.cpp:[0-9]+:[0-9]+:\nescaped the thread.*terminate called");
}

// A fatal stop is a panic at its own place: reported, flushed, then written to stderr.
TEST(PanicReportDeathTest, AFatalStopIsReportedAndFlushedBeforeTheProcessEnds) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the dying child's own output does not reach GoogleTest's death-test pipe, so the reason it died cannot be read";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message is expected twice: first as it reached the collector, then as the panic text
  // written once the report is done.
  EXPECT_DEATH(stop_fatally(),
               "collector got: The app panicked panicked at .*routing_test.cpp:[0-9]+:[0-9]+:\n"
               "the async runtime failed to start: no threads.*"
               "thread '.*' panicked at .*routing_test.cpp:[0-9]+:[0-9]+:\nthe async runtime failed to start: no threads");
}

}  // namespace
}  // namespace marrowby_vi_gui::telemetry
