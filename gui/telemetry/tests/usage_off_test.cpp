/*
 * Runs the telemetry pipeline against a local collector to show what the usage switch does to
 * actual requests. EndToEnd joins collector, HTTP client, pipeline and log subscriber;
 * make_everything produces a span, log records and a panic report, and finish shuts it all down,
 * after which the collector's requests can be counted or read. One test does this with the switch
 * off and one with it on. The last test builds the same chain around a collector that holds its
 * answers, to show that a panic report still returns.
 */
#include "marrowby_vi_gui/telemetry/panic.hpp"
#include "marrowby_vi_gui/telemetry/pipeline.hpp"
#include "opentelemetry_faro/exporter/collector_client.hpp"
#include "platform/http/client.hpp"
#include "testkit/collector.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace marrowby_vi_gui::telemetry {
namespace {

using namespace std::chrono_literals;
using platform::log::Level;

// The real pipeline posting to the loopback collector.
struct EndToEnd {
  // The order of the members matters: the collector is built from ca and the pipeline is given the
  // address of usage, so both are declared before their users and destroyed after them.
  testkit::TestCa ca;
  testkit::Collector collector{ca};
  std::atomic<bool> usage;
  Pipeline pipeline;
  platform::log::SubscriberHandle handle;

  explicit EndToEnd(bool on) : usage(on) {
    platform::http::ClientConfig http_config;
    http_config.extra_ca_file = ca.ca_file().string();
    auto http = platform::http::Client::create(http_config);
    PipelineConfig config;
    // http is a local captured by reference, so make_sender has to be called before this
    // constructor returns.
    config.make_sender = [&] { return std::make_shared<opentelemetry_faro::exporter::CollectorClient>(collector.url(), http); };
    // Every lookup comes back empty, so OTEL variables set on the machine cannot change the batch
    // settings.
    config.env = [](const char*) { return std::optional<std::string>(); };
    // Off: short delays, so the batch threads get many chances to send. On: the exports come
    // from the shutdowns, one after the other, each given until its answer is in (the limit
    // only ends a hung test).
    config.adjust_batches = [on](opentelemetry_faro::sdk::BatchConfig& c) {
      // With 20ms, about five timed batches fall into the 100ms sleep of the off test; with 1h,
      // none falls due during a run.
      c.scheduled_delay = on ? 1h : 20ms;
      c.shutdown_timeout = 60s;
    };
    config.usage_data = &usage;
    pipeline = build_pipeline("ABC", std::move(config));
    handle = install_routing_scoped(pipeline.routing);
  }

  // Gives both the span and the log side something to send. The providers are handed to
  // report_panic directly, as this pipeline is not the process-wide one.
  void make_everything() {
    platform::log::Span span(Level::Info, "marrowby_vi_gui::updater", "firmware_update", {{"device", "x"}});
    auto entered = span.enter();
    MVI_INFO("marrowby_vi_gui::updater", "Update done");
    MVI_ERROR("marrowby_vi_client::transport", "Link lost", {"error", "gone"});
    report_panic({PanicLocation{"a.cpp", 1, 2}, "boom"}, &pipeline.providers);
  }
  void finish() {
    // The subscriber goes first, so that no further record is routed into providers that are
    // shutting down.
    handle.reset();
    (void)pipeline.providers.tracer_provider->shutdown();
    (void)pipeline.providers.logger_provider->shutdown();
  }
};

TEST(UsageData, OffMeansNotOneRequestReachesTheCollector) {
  EndToEnd e(false);
  e.make_everything();
  std::this_thread::sleep_for(100ms);  // several batch delays
  e.finish();
  // Counted after the shutdowns, so neither the timed batches nor the final exports may have sent
  // anything.
  EXPECT_EQ(e.collector.count(), 0u);
}

TEST(UsageData, OnSendsTracesAndLogsWithTheSessionHeader) {
  EndToEnd e(true);
  e.make_everything();
  e.finish();
  auto got = e.collector.received();
  // Spans and logs leave through separate processors, hence at least two requests; the flush in
  // the panic report can add more.
  ASSERT_GE(got.size(), 2u);
  bool traces = false, logs = false, panic = false;
  for (const auto& r : got) {
    auto doc = nlohmann::json::parse(r.body);
    EXPECT_EQ(r.header("x-faro-session-id"), e.pipeline.meta->session.id);
    EXPECT_EQ(doc.at("meta").at("session").at("id"), e.pipeline.meta->session.id);
    EXPECT_EQ(doc.at("meta").at("app").at("installationId"), "ABC");
    // A request is not expected to carry a particular signal, so the flags gather over all of them
    // and are checked after the loop.
    traces = traces || doc.contains("traces");
    if (doc.contains("logs")) {
      logs = true;
      for (const auto& entry : doc.at("logs")) {
        if (entry.at("message") == "The app panicked") {
          panic = true;
          EXPECT_EQ(entry.at("level"), "error");
          EXPECT_EQ(entry.at("context").at("panic"), "panicked at a.cpp:1:2:\nboom");
          EXPECT_EQ(entry.at("context").at("target"), "marrowby_vi_gui::telemetry");
        }
      }
    }
    EXPECT_EQ(r.body.find("0123456789abcdef0123456789abcdef"), std::string::npos) << "the collector key left the address";
  }
  EXPECT_TRUE(traces);
  EXPECT_TRUE(logs);
  EXPECT_TRUE(panic);
}

}  // namespace
}  // namespace marrowby_vi_gui::telemetry

namespace marrowby_vi_gui::telemetry {
namespace {

TEST(PanicReportStalled, ReturnsWithinTheFlushLimitsWhenTheCollectorHangs) {
  testkit::TestCa ca;
  testkit::Collector collector(ca);
  // Has to come before the report, so that its first request already goes unanswered.
  collector.stall();
  platform::http::ClientConfig http_config;
  http_config.extra_ca_file = ca.ca_file().string();
  auto http = platform::http::Client::create(http_config);
  std::atomic<bool> usage{true};
  PipelineConfig config;
  config.make_sender = [&] { return std::make_shared<opentelemetry_faro::exporter::CollectorClient>(collector.url(), http); };
  config.env = [](const char*) { return std::optional<std::string>(); };
  config.adjust_batches = [](opentelemetry_faro::sdk::BatchConfig& c) {
    // Keeps timed batches out of the test, so the request waited for below comes from the flush in
    // report_panic.
    c.scheduled_delay = std::chrono::hours(1);
    c.flush_timeout = 100ms;
    c.shutdown_timeout = 100ms;
  };
  config.usage_data = &usage;
  auto pipeline = build_pipeline("id", std::move(config));
  auto handle = install_routing_scoped(pipeline.routing);
  // The collector holds every request until release() below: that the report returns at all
  // shows each flush gave up after its limit instead of waiting for the collector.
  report_panic({PanicLocation{"a.cpp", 1, 2}, "boom"}, &pipeline.providers);
  // Without this check, a report that never tried to send would pass as well.
  EXPECT_TRUE(collector.wait_for_requests(1));
  handle.reset();
  (void)pipeline.providers.tracer_provider->shutdown();
  (void)pipeline.providers.logger_provider->shutdown();
  // Released only now, so both shutdowns also ran against the silent collector, under their own
  // 100ms limit.
  collector.release();
  collector.stop();
}

}  // namespace
}  // namespace marrowby_vi_gui::telemetry
