// What an event costs the thread that logs it: with usage data off (one switch load), with it
// on (a record into the batch queue), and 10,000 events while the collector hangs.
#include "marrowby_vi_gui/telemetry/pipeline.hpp"
#include "opentelemetry_faro/exporter/collector_client.hpp"
#include "platform/http/client.hpp"
#include "testkit/collector.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace marrowby_vi_gui::telemetry;
using namespace std::chrono_literals;

class Discard : public opentelemetry_faro::exporter::PayloadSender {
 public:
  tl::expected<void, opentelemetry_faro::exporter::CollectorError> send_payload(
      const opentelemetry_faro::exporter::TelemetryPayload&) override {
    return {};
  }
};

struct Routed {
  std::atomic<bool> usage;
  Pipeline pipeline;
  platform::log::SubscriberHandle handle;

  Routed(bool on, std::function<std::shared_ptr<opentelemetry_faro::exporter::PayloadSender>()> sender)
      : usage(on) {
    PipelineConfig config;
    config.make_sender = std::move(sender);
    config.env = [](const char*) { return std::optional<std::string>(); };
    config.usage_data = &usage;
    pipeline = build_pipeline("bench", std::move(config));
    handle = install_routing_scoped(pipeline.routing);
  }
  ~Routed() {
    handle.reset();
    (void)pipeline.providers.tracer_provider->shutdown();
    (void)pipeline.providers.logger_provider->shutdown();
  }
};

void BM_EventUsageOff(benchmark::State& state) {
  Routed r(false, [] { return std::make_shared<Discard>(); });
  for (auto _ : state) {
    MVI_INFO("marrowby_vi_gui::updater", "Update done", {"version", "1.2.3"}, {"step", 2});
  }
}
BENCHMARK(BM_EventUsageOff);

void BM_EventUsageOn(benchmark::State& state) {
  Routed r(true, [] { return std::make_shared<Discard>(); });
  for (auto _ : state) {
    MVI_INFO("marrowby_vi_gui::updater", "Update done", {"version", "1.2.3"}, {"step", 2});
  }
}
BENCHMARK(BM_EventUsageOn)->Threads(1)->Threads(4);

// 10,000 events per iteration while every request to the collector hangs: the batch thread
// is stuck in its first send, its queue fills, and the rest is dropped without waiting.
void BM_TenThousandEventsStalledCollector(benchmark::State& state) {
  testkit::TestCa ca;
  testkit::Collector collector(ca);
  collector.stall();
  platform::http::ClientConfig http_config;
  http_config.extra_ca_file = ca.ca_file().string();
  auto http = platform::http::Client::create(http_config);
  {
    Routed r(true, [&] { return std::make_shared<opentelemetry_faro::exporter::CollectorClient>(collector.url(), http); });
    for (auto _ : state) {
      for (int i = 0; i < 10'000; ++i) MVI_INFO("marrowby_vi_gui::updater", "Update done", {"n", i});
    }
    collector.release();
  }
  collector.stop();
}
BENCHMARK(BM_TenThousandEventsStalledCollector)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
