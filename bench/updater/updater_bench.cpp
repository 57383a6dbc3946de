// The image install against its two limits.
//
// BM_PipelinedWrites: N update blocks to a simulated device that answers each block L after it
// arrived, with W blocks in flight. Pipelined, the writes take about ceil(N/W) x L; the
// counter `ratio` is the time taken over N x L, to compare with `goal` = 1/W.
//
// BM_ImageToFinalizing: a 4 MiB image from the HTTPS fixture server to the device over the
// simulated USB bus (a modelled full-speed link), until install_image reports Finalizing. In
// the same run it times the loopback download alone and the block writes alone over the same
// link; `ratio` is the slower of the two over the whole install (goal: at least 0.9).
#include <marrowby_vi_client/protocol/system/requests.hpp>
#include <marrowby_vi_client/transport/usb/open.hpp>
#include <marrowby_vi_gui/updater/install_image.hpp>
#include <marrowby_vi_releases/digest.hpp>
#include <platform/runtime/runtime.hpp>
#include <platform/runtime/testing/block_on.hpp>
#include <testkit/https_server.hpp>
#include <testkit/link/memory_link.hpp>
#include <testkit/usb_sim/vehicle_interface_host.hpp>
#include <testkit/vehicle_interface/handlers/device_requests.hpp>
#include <testkit/vehicle_interface/memory_host.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono_literals;
namespace rt = platform::runtime;
namespace sim = testkit::vehicle_interface;
namespace updater = marrowby_vi_gui::updater;
using marrowby_vi_client::transport::Transport;
using Clock = std::chrono::steady_clock;

// Fills the image with a repeatable pattern. The i * 31 term repeats every 256 bytes, and i >> 12
// adds one more for each further 4 KiB, so neighbouring 4 KiB stretches differ: b[0] is 0, b[1] is
// 31, b[4096] is 1. The whole pattern repeats after 1 MiB.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
  return b;
}

// Keeps only whether the request succeeded. The value in the reply is dropped, so each caller
// picks the window it passes to write().
asio::awaitable<bool> prepare(Transport& t, std::span<const std::uint8_t> image) {
  auto op = marrowby_vi_client::protocol::system::prepare_update(t, image, {}, 2);
  auto window = co_await std::move(op);
  co_return window.has_value();
}

// The progress sink lives in this coroutine's frame, so it outlasts the operation that refers to
// it. The image is only a span: the caller's bytes must stay alive until the write has finished.
asio::awaitable<bool> write(Transport& t, std::span<const std::uint8_t> image, std::uint8_t window) {
  updater::NoProgress none;
  auto op = updater::write_update_blocks(t, image, window, "bench", none);
  auto done = co_await std::move(op);
  co_return done.has_value();
}

void BM_PipelinedWrites(benchmark::State& state) {
  const auto window = static_cast<std::uint8_t>(state.range(0));
  constexpr std::size_t kBlocks = 32;
  constexpr auto kLatency = 10ms;
  auto runtime = rt::Runtime::start({.io_threads = 2}).value();
  auto device = sim::SimulatedVehicleInterface::create(runtime->executor());
  sim::install_request_handlers(*device);
  // The device is given the same window the writes will use, so both ends agree on how many blocks
  // may be in flight.
  device->with_state<sim::DeviceRequests>([&](sim::DeviceRequests& d) { d.update.window = window; });
  auto link = testkit::link::make_memory_link();
  auto host = sim::MemoryHost::attach(runtime->executor(), device, link.device);
  auto transport = Transport::create(*runtime, std::move(link.reader), std::move(link.writer));
  const auto image = pattern(kBlocks * updater::UPDATE_BLOCK_SIZE);
  double taken = 0;
  for (auto _ : state) {
    // Preparing runs without the delay and outside the timed section. From the second iteration
    // on, this also undoes the delay the previous pass left set.
    device->set_reply_delay(0ms);
    if (!rt::testing::block_on(*runtime, prepare(transport, image))) {
      state.SkipWithError("PrepareUpdate failed");
      break;
    }
    device->set_reply_delay(kLatency);
    const auto start = Clock::now();
    const bool ok = rt::testing::block_on(*runtime, write(transport, image, window));
    taken += std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("a block failed");
      break;
    }
  }
  // The time with one block in flight: 32 blocks x 10 ms = 0.32 s. With a window of 4 the ideal is
  // 8 rounds x 10 ms = 0.08 s, a ratio of 0.25, which equals the goal of 1/4.
  const double serial = static_cast<double>(kBlocks) * std::chrono::duration<double>(kLatency).count();
  state.counters["ratio"] = taken / (serial * static_cast<double>(state.iterations()));
  state.counters["goal"] = 1.0 / window;
  // The transport is shut down while the host at the other end of the link is still attached, and
  // both before the runtime goes out of scope.
  rt::testing::block_on(*runtime, marrowby_vi_client::transport::shutdown_transport(transport));
  host->stop();
}

// The windows all divide 32, so ceil(N/W) is exact and 1/W can be reached without a partly filled
// last round. Real time is used because the calling thread mostly waits in block_on.
BENCHMARK(BM_PipelinedWrites)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("window")->Unit(benchmark::kMillisecond)->UseRealTime();

// Notes when Finalizing is reported.
class FinalizingClock final : public updater::ProgressSink {
 public:
  // A repeated Finalise report overwrites the earlier time, so the last one counts.
  void report(std::string_view, const updater::InstallProgress& p) override {
    if (p.stage == updater::InstallStage::Finalise) at = Clock::now();
  }
  // Holds the clock's epoch until Finalise is reported, so it means something only after that.
  Clock::time_point at{};
};

void BM_ImageToFinalizing(benchmark::State& state) {
  constexpr std::size_t kImage = 4u << 20;
  auto runtime = rt::Runtime::start({.io_threads = 4}).value();
  testkit::TestCa ca;
  testkit::HttpsServer server(ca);
  const auto image = pattern(kImage);
  server.put("fw/4mib.bin", std::string(image.begin(), image.end()), "application/octet-stream");
  auto http = platform::http::Client::create({.extra_ca_file = ca.ca_file().string()});
  // The digest is computed from the same bytes the server hands out, so record and download agree.
  const marrowby_vi_releases::update::ImageRecord record{server.url("fw/4mib.bin"), marrowby_vi_releases::sha256_hex(image), {}};

  auto bus = testkit::usb_sim::SimBus::create();
  auto device = sim::SimulatedVehicleInterface::create(runtime->executor());
  sim::install_request_handlers(*device);
  auto host = testkit::usb_sim::VehicleInterfaceHost::plug(bus, device);
  testkit::usb_sim::LinkModel model;
  model.bits_per_second = 12e6;
  model.completion_latency = 1ms;
  // Only the OUT endpoint, which carries the blocks, gets the model; the IN endpoint keeps its
  // default. At 12 Mbit/s the image's 33,554,432 bits need about 2.8 s.
  host->usb_device()->endpoint(testkit::usb_sim::VEHICLE_INTERFACE_OUT)->set_link_model(model);
  platform::usb::UsbContext usb(bus, *runtime);
  auto listed = rt::testing::block_on(*runtime, marrowby_vi_client::transport::usb::list_usb_devices(usb));
  if (!listed || listed->empty()) {
    state.SkipWithError("no device on the bus");
    return;
  }
  auto opened = rt::testing::block_on(*runtime, marrowby_vi_client::transport::usb::open_usb_transport(usb, listed->front()));
  if (!opened) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  Transport transport = std::move(*opened);

  double download = 0, writes = 0, install = 0;
  for (auto _ : state) {
    // The download alone.
    auto start = Clock::now();
    updater::NoProgress none;
    auto bytes = rt::testing::block_on(*runtime, updater::download_image(record.href, http, "bench", none));
    download += std::chrono::duration<double>(Clock::now() - start).count();
    if (!bytes) {
      state.SkipWithError(bytes.error().message().c_str());
      break;
    }
    // The writes alone, over the link.
    rt::testing::block_on(*runtime, prepare(transport, *bytes));
    // The clock restarts after the prepare step, so writes covers the blocks alone.
    start = Clock::now();
    const bool ok = rt::testing::block_on(*runtime, write(transport, *bytes, 4));
    writes += std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("a block failed");
      break;
    }
    // The whole install, until it reports Finalizing.
    FinalizingClock clock;
    start = Clock::now();
    // The install receives the record and the HTTP client, not the bytes fetched above, so its
    // time includes a download of its own.
    auto done = rt::testing::block_on(*runtime, updater::install_image(transport, record, "bench", http, clock));
    if (!done) {
      state.SkipWithError(done.error().message().c_str());
      break;
    }
    // Measured to the reported moment, not to the return of install_image, so whatever follows the
    // report is left out.
    install += std::chrono::duration<double>(clock.at - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["download_s"] = download / n;
  state.counters["writes_s"] = writes / n;
  state.counters["install_s"] = install / n;
  // Both sides are sums over the iterations, so the count cancels out. With download and writes of
  // 2 s each, running them one after the other gives 2 / 4 = 0.5, while a full overlap approaches
  // 1.
  state.counters["ratio"] = std::max(download, writes) / install;
  state.counters["link_s"] = model.seconds_for(kImage);
  rt::testing::block_on(*runtime, marrowby_vi_client::transport::shutdown_transport(transport));
}

BENCHMARK(BM_ImageToFinalizing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
