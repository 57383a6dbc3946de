// Planning over a 20-manifest bridge chain with an in-memory fetch: what a check costs besides
// the network (reading every manifest, the version comparisons, the plan's copies).
#include "marrowby_vi_releases/plan.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>

namespace {

using namespace marrowby_vi_releases;
using namespace marrowby_vi_releases::update;

std::string url_of(int k) { return "https://releases.test/marrowby-vi/bridges/" + std::to_string(k) + ".json"; }

// Release k.0.0 needs (k-1).0.0 and names its manifest as the bridge; 20 is the channel's.
std::shared_ptr<std::map<std::string, Bytes>> chain(int n) {
  auto out = std::make_shared<std::map<std::string, Bytes>>();
  for (int k = 1; k <= n; ++k) {
    nlohmann::ordered_json j;
    j["schemaVersion"] = 2;
    j["version"] = std::to_string(k) + ".0.0";
    j["protocolVersion"] = 1;
    j["hardwareRevision"] = 1;
    if (k > 1) {
      j["requires"] = {{"firmware", std::to_string(k - 1) + ".0.0"}};
      j["bridge"] = url_of(k - 1);
    }
    j["image"] = {{"href", "https://releases.test/images/" + std::to_string(k) + ".bin"},
                  {"sha256", std::string(64, 'a')},
                  {"hmac", std::vector<int>(32, 0x5a)},
                  {"encrypted", false}};
    j["releasedAt"] = "2024-05-01T12:00:00Z";
    j["releaseNotes"] = "Fixes and improvements for release " + std::to_string(k) + ".";
    std::string text = j.dump(2);
    (*out)[url_of(k)] = Bytes(text.begin(), text.end());
  }
  return out;
}

asio::awaitable<BucketFetchResult> answer(std::shared_ptr<std::map<std::string, Bytes>> bucket, std::string url) {
  auto it = bucket->find(url);
  if (it == bucket->end()) co_return BucketObject(NotThere{});
  co_return BucketObject(it->second);
}

void run_plan(benchmark::State& state, const std::string& device_version, const char* expect) {
  auto bucket = chain(20);
  ManifestFetch fetch = [bucket](std::string url) { return answer(bucket, std::move(url)); };
  DeviceFirmware device{device_version, 1, 1, false};
  asio::io_context io;
  std::string outcome;
  for (auto _ : state) {
    tl::expected<UpdateCheck, PlanError> result;
    asio::co_spawn(io, plan_update(url_of(20), device, fetch), [&](std::exception_ptr, auto r) { result = std::move(r); });
    io.run();
    io.restart();
    benchmark::DoNotOptimize(result);
    if (!result) {
      outcome = result.error().message();
    } else if (auto* a = std::get_if<Available>(&*result)) {
      outcome = std::to_string(a->plan.size()) + " steps";
    }
  }
  if (outcome != expect) state.SkipWithError(("unexpected outcome: " + outcome).c_str());
}

// The device is five releases behind: a full plan of five, five manifests read.
void BM_PlanFiveStepsOfTwentyManifestChain(benchmark::State& state) { run_plan(state, "15.0.0", "5 steps"); }
// The device is on the first release: planning reads five manifests and stops at the limit.
void BM_PlanTooManyStepsOfTwentyManifestChain(benchmark::State& state) {
  run_plan(state, "0.1.0", "Getting this device to the release takes more than 5 updates");
}
// Reading one manifest of the chain alone.
void BM_ReadOneChannelManifest(benchmark::State& state) {
  auto bucket = chain(20);
  const Bytes& body = bucket->at(url_of(20));
  for (auto _ : state) {
    auto r = read_channel_manifest(std::span<const std::uint8_t>(body));
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_PlanFiveStepsOfTwentyManifestChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanTooManyStepsOfTwentyManifestChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOneChannelManifest)->Unit(benchmark::kMicrosecond);

}  // namespace
