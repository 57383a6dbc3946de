// A bootloader-sized write through the ROM-loader simulator with the line paced at 115200
// baud 8N1 and the flash's block write time modelled. The figure that matters is "ratio": the
// image's bytes per second over the line's raw 11,520 bytes per second, for the whole job
// (connect, erase, blocks, MD5 check, restart).
#include "marrowby_vi_client/reflash/flash_over_serial.hpp"
#include "platform/serial/testing/fake_port_lister.hpp"
#include "testkit/rom_loader/rom_loader_sim.hpp"

#include <benchmark/benchmark.h>

#include <random>

using namespace std::chrono_literals;
namespace rf = marrowby_vi_client::reflash;

namespace {

constexpr double kLineBytesPerSecond = 11520.0;

// args: image bytes, blocks in flight (0: the flasher's choice for the port), sector erase time in ms
void BM_RomWrite(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(42);
  auto image = std::make_shared<std::vector<std::uint8_t>>(size);
  for (auto& b : *image) b = static_cast<std::uint8_t>(rng());
  std::shared_ptr<const std::vector<std::uint8_t>> shared = image;

  rf::FlasherConfig config;
  config.blocks_in_flight = static_cast<unsigned>(state.range(1));
  config.reset_step = 0ms;  // the pty has no reset lines: the reset is skipped anyway
  double seconds_total = 0;
  for (auto _ : state) {
    testkit::rom_loader::SimConfig sim_config;
    sim_config.timing.line_bytes_per_second = static_cast<unsigned>(kLineBytesPerSecond);
    sim_config.timing.block_write_time = 3ms;
    sim_config.timing.sector_erase_time = std::chrono::milliseconds(state.range(2));
    auto sim = testkit::rom_loader::RomLoaderSim::start(std::move(sim_config));
    platform::serial::testing::FakePortLister ports;
    ports.add_port(platform::serial::PortInfo::usb_port(sim->port_name(), 0x303A, 0x1001, "A0B1C2D3E4F5"));
    auto [tx, rx] = platform::runtime::unbounded_channel<rf::ReflashProgress>();

    auto start = std::chrono::steady_clock::now();
    auto [back, result] = rf::flash_over_serial(sim->port_name(), shared, std::move(tx), ports, config);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    state.SetIterationTime(seconds);
    seconds_total += seconds;
  }
  const double per_run = seconds_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = static_cast<double>(size) / per_run / kLineBytesPerSecond;
  state.counters["payload_Bps"] = static_cast<double>(size) / per_run;
}

}  // namespace

BENCHMARK(BM_RomWrite)
    ->ArgNames({"bytes", "in_flight", "erase_ms"})
    ->Args({22592, 0, 0})
    ->Args({22592, 1, 0})
    ->Args({22592, 2, 0})
    ->Args({65536, 0, 0})
    ->Args({65536, 1, 0})
    ->Args({65536, 2, 0})
    ->Args({22592, 0, 45})
    ->Args({22592, 1, 45})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
