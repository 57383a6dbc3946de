// A re-render of the whole window with the device page mid-update: each iteration gives the
// Updater a new write fraction and renders. Reports the time of one render, renders per second,
// and how many widgets a render changed (only the bar and its percentage should).
//   build/bench/gui/bench_gui_render --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"
#include "marrowby_vi_gui/root_view.hpp"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace marrowby_vi_gui;

// Builds the state by hand, with no USB device or download behind it: connected, an update pending
// and writing at 0%, so a render has a progress bar to draw.
updater::Updater writing_updater() {
  updater::Updater u;
  updater::DeviceConnection::Connected c;
  c.usb.serial_number = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  c.usb.bus_id = "1";
  c.usb.port_chain = {1};
  c.firmware.version = "1.3.0";
  c.firmware.hardware_revision = 3;
  u.connection = std::move(c);
  u.pending_update = updater::PendingUpdate::Firmware{"1.5.0", "1.4.0", 2, 3};
  u.status = updater::UpdateStatus::Writing{0.0f};
  return u;
}

void BM_RenderWithNewProgress(benchmark::State& state) {
  qt::QtUiLoop loop(qApp);
  ui::App app(loop);
  qt::apply_theme(*qApp, marrowby_theme::builtin_themes().for_dark(false));
  qt::MainWindow window(app);
  auto device = app.new_entity(writing_updater());
  VehicleInterfaceApp root_state;
  // The root shares this entity with the loop below, so changing `device` changes what the window
  // shows.
  root_state.updater = device;
  window.model().set_root(app.new_entity(std::move(root_state)));
  window.resize(760, 560);
  window.show();
  // The first render and its queued events finish before the baselines are read, so building the
  // window counts neither as time nor as changed widgets.
  window.render_now();
  QCoreApplication::processEvents();

  auto* host = window.root_host();
  const auto changed0 = host->widgets_changed();
  const auto created0 = host->widgets_created();
  std::uint32_t written = 0;
  for (auto _ : state) {
    ++written;
    device.update([&](updater::Updater& u, updater::Updater::Cx&) {
      // Steps by 0.001 and wraps from 0.999 to 0, so two renders in a row never see the same
      // fraction.
      u.status = updater::UpdateStatus::Writing{static_cast<float>(written % 1000) / 1000.0f};
    });
    window.render_now();
  }
  const double renders = static_cast<double>(state.iterations());
  state.counters["renders_per_s"] = benchmark::Counter(renders, benchmark::Counter::kIsRate);
  // The host's counters are running totals, hence the subtraction of the baseline.
  state.counters["widgets_changed_per_render"] =
      static_cast<double>(host->widgets_changed() - changed0) / std::max(renders, 1.0);
  // A total, not an average, so even one widget created during the loop shows up.
  state.counters["widgets_created"] = static_cast<double>(host->widgets_created() - created0);
}

}  // namespace

BENCHMARK(BM_RenderWithNewProgress)->Unit(benchmark::kMicrosecond);

// The platform is set before QApplication reads it, and a value already in the environment wins.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt gets its own argument list, which must outlive `qapp`; the real one goes to the benchmark
  // library.
  int qargc = 1;
  char name[] = "bench_gui_render";
  char* qargv[] = {name, nullptr};
  QApplication qapp(qargc, qargv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
