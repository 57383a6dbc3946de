// The client stack's own cost: cutting frames out of the device's byte stream, and request
// round trips through one Transport over in-memory link halves with an echoing device end.
//
//   build/bench/transport/bench_transport --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "marrowby_vi_client/protocol/exchange.hpp"
#include "marrowby_vi_client/transport/frame.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/link/memory_link.hpp"
#include "testkit/link/scripted_device.hpp"

#include <benchmark/benchmark.h>

#include <random>

using namespace marrowby_vi_client;
namespace rt = platform::runtime;

namespace {

// About 8 MB of frames with random payload sizes, cut into random chunks of 1 B to 16 KiB.
std::vector<std::vector<std::uint8_t>> random_stream(std::size_t& total) {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> stream;
  while (stream.size() < (8u << 20)) {
    std::size_t len = rng() % (transport::MAX_PAYLOAD + 1);
    std::vector<std::uint8_t> payload(len, static_cast<std::uint8_t>(rng()));
    transport::ByteSlice slices[] = {payload};
    auto frame = transport::build_frame(static_cast<std::uint8_t>(rng()), slices);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  total = stream.size();
  std::vector<std::vector<std::uint8_t>> chunks;
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t n = std::min<std::size_t>(1 + rng() % 16384, stream.size() - at);
    chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return chunks;
}

void BM_TakeFrame(benchmark::State& state) {
  std::size_t total = 0;
  auto chunks = random_stream(total);
  std::size_t frames = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> buffer;
    for (const auto& chunk : chunks) {
      buffer.insert(buffer.end(), chunk.begin(), chunk.end());
      for (;;) {
        auto r = transport::take_frame(buffer);
        auto* f = std::get_if<transport::Frame>(&r);
        if (!f) break;
        benchmark::DoNotOptimize(f->payload.data());
        ++frames;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TakeFrame)->Unit(benchmark::kMillisecond);

constexpr int kRoundTripsPerIteration = 2000;

asio::awaitable<void> round_trips(transport::Transport& t, int count) {
  std::array<std::uint8_t, 2> code{0x01, 0x00};
  std::array<std::uint8_t, 16> body{};
  protocol::ByteSlice slices[] = {code, body};
  for (int i = 0; i < count; ++i) {
    auto op = protocol::protocol_transfer_vectored(t, slices);
    auto reply = co_await std::move(op);
    if (!reply) throw std::runtime_error(reply.error().message());
    benchmark::DoNotOptimize(reply->data());
  }
}

// Sequential round trips: one request in flight at a time. Argument: io threads (0: one per
// core, as the app runs).
void BM_RoundTrip(benchmark::State& state) {
  auto runtime = rt::Runtime::start({.io_threads = static_cast<unsigned>(state.range(0)), .blocking_threads = 1}).value();
  auto link = testkit::link::make_memory_link();
  testkit::link::ScriptedDevice device(runtime->executor(), link.device, testkit::link::ScriptedDevice::echo());
  auto t = transport::Transport::create(*runtime, std::move(link.reader), std::move(link.writer));
  rt::testing::block_on(*runtime, round_trips(t, 100));  // warm up
  for (auto _ : state) rt::testing::block_on(*runtime, round_trips(t, kRoundTripsPerIteration));
  auto n = static_cast<double>(state.iterations() * kRoundTripsPerIteration);
  state.counters["round_trips/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  // Seconds per round trip, shown with an SI prefix ("5.2u" is 5.2 microseconds).
  state.counters["s/round_trip"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rt::testing::block_on(*runtime, transport::shutdown_transport(t));
}
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
