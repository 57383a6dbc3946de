// Updating 1, 2, 4 and 8 simulated devices at once, each on its own modelled full-speed link
// (12 Mbit/s, 1 ms completion latency) and each downloading its own image from the loopback
// HTTPS server. The runs share only the HTTP client, so the wall time for N devices should
// stay close to the time for one: compare the "run_ms" of each N with N = 1. With
// MVI_BENCH_TRACE=1 it prints when each device entered each state (milliseconds from the click).
#include "marrowby_vi_gui/updater/all_devices.hpp"

#include <marrowby_vi_releases/digest.hpp>
#include <platform/runtime/runtime.hpp>
#include <testkit/https_server.hpp>
#include <testkit/usb_sim/sim_bus.hpp>
#include <testkit/usb_sim/vehicle_interface_host.hpp>
#include <testkit/vehicle_interface/handlers/device_requests.hpp>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

namespace vi = testkit::vehicle_interface;
namespace rt = platform::runtime;
using namespace marrowby_vi_gui;
using namespace marrowby_vi_gui::all_devices;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 196,608 bytes, or 1,572,864 bits: at 12 Mbit/s the bare transfer takes about 131 ms, before
// latency and protocol overhead.
constexpr std::size_t kImage = 192 * 1024;

// Bytes not set here stay zero, and only the low byte of `minor` is kept. The filler starts at
// byte 16 so it can't overwrite the header fields; since 131 is odd, it runs through 256 different
// values before repeating (byte 16 is 2096 & 0xFF = 0x30).
std::string image_of(std::uint16_t minor) {
  std::string img(kImage, '\0');
  std::memcpy(img.data(), "EFU2", 4);
  img[8] = 1;
  img[10] = static_cast<char>(minor);
  for (std::size_t i = 16; i < img.size(); ++i) img[i] = static_cast<char>((i * 131) & 0xFF);
  return img;
}

// Keeps every wait short. A long poll or settle delay would add the same idle time to each N and
// hide a slowdown that comes with more devices.
RestartConfig config() {
  RestartConfig c;
  c.poll_interval = 10ms;
  c.settle_delay = 10ms;
  c.finish.shortest_poll = 10ms;
  c.finish.longest_poll = 20ms;
  c.restart_reply_wait = 500ms;
  c.usb_link.flush_read_timeout = 2ms;
  c.usb_link.flush_max_time = 50ms;
  c.usb_link.cancel_wait = 50ms;
  c.usb_link.release_flush_wait = 50ms;
  return c;
}

void BM_UpdateDevicesAtOnce(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Eight threads of each kind match the largest N registered below.
  auto runtime = rt::Runtime::start({.io_threads = 8, .blocking_threads = 8}).value();
  testkit::TestCa ca;
  testkit::HttpsServer server(ca);
  auto img = image_of(4);
  server.put("images/1.4.0.bin", img, "application/octet-stream");
  nlohmann::ordered_json j;
  j["schemaVersion"] = 3;
  j["version"] = "1.4.0";
  j["protocolVersion"] = 1;
  j["hardwareRevision"] = 3;
  // The digest is taken from the same `img` that was put on the server, so manifest and download
  // agree.
  j["image"] = {{"href", server.url("images/1.4.0.bin")},
                {"sha256", marrowby_vi_releases::sha256_hex(
                               std::span(reinterpret_cast<const std::uint8_t*>(img.data()), img.size()))}};
  server.put("marrowby-vi/manifest.json", j.dump());
  auto http = platform::http::Client::create({.extra_ca_file = ca.ca_file().string()});

  double total = 0;
  for (auto _ : state) {
    // Each iteration plugs in new devices, because the previous ones already run the new image;
    // building them is kept off the benchmark's clock.
    state.PauseTiming();
    auto bus = testkit::usb_sim::SimBus::create();
    auto usb = std::make_shared<platform::usb::UsbContext>(bus, *runtime);
    std::vector<std::shared_ptr<vi::SimulatedVehicleInterface>> devices;
    std::vector<std::shared_ptr<testkit::usb_sim::VehicleInterfaceHost>> hosts;
    for (std::size_t i = 0; i < n; ++i) {
      auto d = vi::SimulatedVehicleInterface::create(runtime->executor());
      vi::install_request_handlers(*d);
      // Minor version 2 is behind the manifest's 1.4.0, so an update is offered, while the
      // protocol version equals the manifest's.
      d->with_state<vi::DeviceRequests>([](vi::DeviceRequests& r) {
        r.version_minor = 2;
        r.version_patch = 0;
        r.protocol_version = 1;
      });
      testkit::usb_sim::VehicleInterfaceUsb u;
      u.port_chain = {static_cast<std::uint8_t>(i + 1)};
      char serial[40];
      // Gives each device its own serial: i = 3 starts with 6ba7b803. The text is 36 characters,
      // which fits the buffer with its terminator.
      std::snprintf(serial, sizeof serial, "%08zx-9dad-11d1-80b4-00c04fd430c8", 0x6ba7b800 + i);
      u.serial_number = serial;
      auto h = testkit::usb_sim::VehicleInterfaceHost::plug(bus, d, u);
      testkit::usb_sim::LinkModel model;
      model.bits_per_second = 12e6;
      model.completion_latency = 1ms;
      h->usb_device()->endpoint(testkit::usb_sim::VEHICLE_INTERFACE_OUT)->set_link_model(model);
      h->usb_device()->endpoint(testkit::usb_sim::VEHICLE_INTERFACE_IN)->set_link_model(model);
      devices.push_back(d);
      hosts.push_back(h);
    }
    ui::QueueUiLoop loop;
    ui::App app(loop);
    auto list = make_all_devices(app, AllDevicesEnv{RuntimeHandle(*runtime), usb, http, server.base_url(), config()},
                                 UpdateChannel::Stable, std::nullopt);
    // All n devices must offer an update before the clock starts; otherwise the run would time
    // fewer than N updates.
    if (!loop.drain_until([&] { return list.read().idle(); }) || list.read().updates_available() != n) {
      state.SkipWithError("the devices were not checked");
      break;
    }
    state.ResumeTiming();
    auto start = Clock::now();
    std::vector<std::vector<std::pair<double, std::string>>> marks(n);
    auto obs = list.observe([&] {
      for (std::size_t i = 0; i < n; ++i) {
        const auto& st = list.read().devices[i].state;
        // The key is the variant index, plus stage and a "+" once progress is above zero while
        // updating, such as "3/2+". A mark is added only when the key differs from the device's
        // last one, so progress notifications within a stage add nothing.
        std::string k = std::to_string(st.index());
        if (auto* u = std::get_if<Updating>(&st)) k += "/" + std::to_string(static_cast<int>(u->status.stage)) + (u->status.fraction > 0 ? "+" : "");
        if (marks[i].empty() || marks[i].back().second != k)
          marks[i].push_back({std::chrono::duration<double, std::milli>(Clock::now() - start).count(), k});
      }
    });
    list.update([](AllDevices& a, ui::Context<AllDevices>& cx) { a.update_all(cx); });
    // Zero running updates also covers failed ones, and would end the wait at once if none had
    // started. The count of Updated devices below tells these cases apart.
    bool done = loop.drain_until([&] { return list.read().updates_running == 0; }, 60s);
    // Taken before the trace is printed, so `run_ms` covers only the span from the click to the
    // last update's end.
    total += std::chrono::duration<double>(Clock::now() - start).count();
    if (std::getenv("MVI_BENCH_TRACE")) {
      for (std::size_t i = 0; i < n; ++i) {
        std::fprintf(stderr, "dev %zu:", i);
        for (auto& [t, k] : marks[i]) std::fprintf(stderr, " %s@%.0f", k.c_str(), t);
        std::fprintf(stderr, "\n");
      }
    }
    state.PauseTiming();
    std::size_t updated = 0;
    for (const auto& e : list.read().devices) updated += std::holds_alternative<Updated>(e.state) ? 1 : 0;
    if (!done || updated != n) {
      state.SkipWithError("an update did not finish");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["run_ms"] = 1000.0 * total / static_cast<double>(state.iterations());
  state.counters["link_ms"] = 1000.0 * testkit::usb_sim::LinkModel{}.seconds_for(kImage);
}

// Real time is used because transfers and downloads progress on other threads, which the main
// thread's CPU time would miss.
BENCHMARK(BM_UpdateDevicesAtOnce)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("devices")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
