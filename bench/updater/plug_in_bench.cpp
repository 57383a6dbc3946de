// A vehicle interface plugged in while the Updater waits for it, to Connected with its identity
// read: over the simulated bus at full speed, each transfer completing 0.5 ms after the link
// has carried it, so one request round trip takes about 1 ms. Reported as the time per plug-in
// and as its ratio to the round trips the identification sent times 1 ms, without and with the
// open's fixed 100 ms wait for stale data (the arrival's settle wait is set to 0 here).
#include <marrowby_vi_gui/updater/updater.hpp>

#include <platform/runtime/testing/block_on.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/usb_sim/sim_bus.hpp>
#include <testkit/usb_sim/vehicle_interface_host.hpp>
#include <testkit/vehicle_interface/handlers/device_requests.hpp>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

namespace vi = testkit::vehicle_interface;
using namespace marrowby_vi_gui;
using namespace marrowby_vi_gui::updater;
using namespace std::chrono_literals;

constexpr auto kRoundTrip = 1ms;
constexpr auto kFlushWait = 100ms;  // the open's one read that finds no stale data

// One vehicle interface on the simulated bus, its link modelled as above.
struct SimulatedInterface {
  std::unique_ptr<platform::runtime::Runtime> rt = platform::runtime::Runtime::start({.io_threads = 2}).value();
  std::shared_ptr<testkit::usb_sim::SimBus> bus = testkit::usb_sim::SimBus::create();
  std::shared_ptr<platform::usb::UsbContext> usb = std::make_shared<platform::usb::UsbContext>(bus, *rt);
  std::shared_ptr<vi::SimulatedVehicleInterface> device = vi::SimulatedVehicleInterface::create(rt->executor());
  std::shared_ptr<testkit::usb_sim::VehicleInterfaceHost> host;

  SimulatedInterface() {
    vi::install_request_handlers(*device);
    host = testkit::usb_sim::VehicleInterfaceHost::plug(bus, device);
    const testkit::usb_sim::LinkModel link{12e6, std::chrono::microseconds(500)};
    host->usb_device()->endpoint(testkit::usb_sim::VEHICLE_INTERFACE_OUT)->set_link_model(link);
    host->usb_device()->endpoint(testkit::usb_sim::VEHICLE_INTERFACE_IN)->set_link_model(link);
  }
};

void BM_PlugInToConnected(benchmark::State& state) {
  SimulatedInterface sim;
  auto& rt = sim.rt;
  auto& device = sim.device;
  auto& host = sim.host;
  auto usb = sim.usb;

  ui::QueueUiLoop loop;
  ui::App app(loop);
  UpdaterEnv env;
  env.runtime = RuntimeHandle(*rt);
  env.usb = usb;
  env.bucket_base = "https://releases.invalid";
  testkit::TempDir dir("bench-plug-in");
  env.settings_file = dir / "settings.json";
  env.carried_bootloader_digest = std::nullopt;
  env.config.arrival_settle = 0ms;
  env.config.restart_wait = 3600s;
  auto updater = make_updater(app, std::move(env));
  auto connected = [&] { return updater.read().connected() != nullptr; };
  updater.update([](Updater& u, Updater::Cx& cx) { u.connect(true, cx); });
  loop.drain_until(connected);

  double round_trips = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Off the bus, waiting for its return.
    updater.update([](Updater& u, Updater::Cx& cx) {
      u.disconnect(cx);
      u.await_device_return(cx);
    });
    host->unplug();
    loop.drain_until([&] { return host->usb_device()->claimed_interfaces() == 0; }, 2s);
    std::this_thread::sleep_for(20ms);
    loop.drain();
    const auto before = device->requests().size();

    const auto start = std::chrono::steady_clock::now();
    host->plug_back();
    if (!loop.drain_until(connected, 10s)) {
      state.SkipWithError("the device did not connect");
      break;
    }
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    round_trips += static_cast<double>(device->requests().size() - before);
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    const double per_plug = seconds / n;
    const double trips = round_trips / n;
    const double budget = trips * std::chrono::duration<double>(kRoundTrip).count();
    const double flush = std::chrono::duration<double>(kFlushWait).count();
    state.counters["round_trips"] = trips;
    state.counters["ratio"] = (per_plug - flush) / budget;
    state.counters["ratio_with_flush_wait"] = per_plug / budget;
  }
}
// open_device alone, from its listing to the identity: what the Updater adds is the rest.
void BM_OpenDevice(benchmark::State& state) {
  SimulatedInterface sim;
  auto& rt = sim.rt;
  auto& device = sim.device;
  const platform::usb::UsbContext& usb = *sim.usb;
  device::OpenDeviceEnv env{&usb, std::nullopt, {}};
  double round_trips = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto before = device->requests().size();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = platform::runtime::testing::block_on(*rt, device::open_device(env, std::nullopt, false));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome || !outcome->is<device::OpenOutcome::Opened>()) {
      state.SkipWithError("the device was not opened");
      break;
    }
    state.SetIterationTime(took);
    seconds += took;
    round_trips += static_cast<double>(device->requests().size() - before);
    auto& identity = *outcome->get_if<device::OpenOutcome::Opened>()->identity;
    platform::runtime::testing::block_on(*rt, marrowby_vi_client::transport::shutdown_transport(identity.client));
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    const double budget = round_trips / n * std::chrono::duration<double>(kRoundTrip).count();
    state.counters["round_trips"] = round_trips / n;
    state.counters["ratio"] = (seconds / n - std::chrono::duration<double>(kFlushWait).count()) / budget;
  }
}
BENCHMARK(BM_OpenDevice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK(BM_PlugInToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
