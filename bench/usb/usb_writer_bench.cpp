// Firmware-sized bulk writes through UsbWriter over a modelled full-speed link (12 Mbit/s,
// a completion latency per transfer). The counter `link_utilisation` is the modelled time
// the bytes need on the wire over the time the writes took; run it with 4 and with 1
// transfer in flight to see what keeping the bus busy is worth.
#include <marrowby_vi_client/transport/usb/open.hpp>
#include <platform/runtime/runtime.hpp>
#include <platform/runtime/testing/block_on.hpp>
#include <testkit/usb_sim/sim_bus.hpp>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace marrowby_vi_client::transport::usb;

constexpr std::size_t kPacket = 4192;   // the largest packet a firmware block travels in
constexpr std::size_t kPackets = 64;    // about 268 KB a round

asio::awaitable<bool> write_image(UsbWriter& writer) {
  for (std::size_t i = 0; i < kPackets; ++i) {
    std::vector<std::uint8_t> packet(kPacket, static_cast<std::uint8_t>(i));
    auto r = co_await writer.write(std::move(packet));
    if (!r) co_return false;
  }
  std::vector<std::uint8_t> flush;
  auto r = co_await writer.write(std::move(flush));
  co_return r.has_value();
}

void BM_FirmwareWrites(benchmark::State& state) {
  auto rt = platform::runtime::Runtime::start({.io_threads = 2}).value();
  auto bus = testkit::usb_sim::SimBus::create();
  auto info = testkit::usb_sim::simple_device(
      VEHICLE_INTERFACE_VENDOR_ID, VEHICLE_INTERFACE_PRODUCT_ID,
      {{0, 0, 0xFF, 0x00, 0x00, {{0x01, 0x02, 64}, {0x81, 0x02, 64}}}});
  auto dev = bus->plug(info);
  testkit::usb_sim::LinkModel model;
  model.bits_per_second = 12e6;
  model.completion_latency = std::chrono::milliseconds(1);  // a full-speed frame
  dev->endpoint(0x01)->set_link_model(model);
  platform::usb::UsbContext usb(bus, *rt);
  UsbLinkConfig config;
  config.transfers_in_flight = static_cast<std::size_t>(state.range(0));
  config.flush_read_timeout = std::chrono::milliseconds(5);
  auto link = platform::runtime::testing::block_on(*rt, open_usb_link(usb, UsbDevice(dev->info()), 0xFF, 0, 0, config));
  if (!link) {
    state.SkipWithError(link.error().message().c_str());
    return;
  }
  double wire_seconds = 0, wall_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok = platform::runtime::testing::block_on(*rt, write_image(*link->writer));
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("a write failed");
      break;
    }
    wire_seconds += model.seconds_for(kPacket * kPackets);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacket * kPackets));
  state.counters["link_utilisation"] = wall_seconds > 0 ? wire_seconds / wall_seconds : 0;
  link->reader.reset();
  link->writer.reset();
}

BENCHMARK(BM_FirmwareWrites)->Arg(4)->Arg(1)->ArgName("in_flight")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
