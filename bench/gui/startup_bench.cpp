// Start-up to the first frame on screen: the app (settings, runtime, Qt application, theme,
// actions, main window with the root view) against a bare Qt window, measured in the same run.
// Goal: the app takes at most 1.5 times as long as the bare window.
//   build/bench/gui/bench_gui --benchmark_repetitions=10 --benchmark_report_aggregates_only
#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/startup.hpp"

#include <platform/os/known_folders.hpp>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

// Quits the loop at the first paint of a widget of `window` (or of any window when null).
class FirstPaint final : public QObject {
 public:
  std::function<QWidget*()> window;
  std::optional<Clock::time_point> at;
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (!at && ev->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(obj);
      QWidget* target = window ? window() : nullptr;
      if (w && target && w->window() == target) {
        at = Clock::now();
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
      }
    }
    return false;
  }
};

void BM_BareQtWindowFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    auto start = Clock::now();
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // A plain window as any Qt app shows it: a menu bar and a line of text.
    QMainWindow w;
    w.menuBar()->addMenu("Menu");
    w.setCentralWidget(new QLabel("Marrowby Vehicle Interface"));
    w.resize(760, 560);
    FirstPaint first;
    first.window = [&] { return &w; };
    app.installEventFilter(&first);
    w.show();
    app.exec();
    state.SetIterationTime(std::chrono::duration<double>(*first.at - start).count());
  }
}

void BM_AppFirstFrame(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "mvi-bench-gui";
  std::filesystem::create_directories(dir);
  platform::os::ScopedKnownFolders folders(dir / "roaming", dir / "local");
  for (auto _ : state) {
    FirstPaint first;
    marrowby_vi_gui::StartupOptions o;
    // Telemetry is set up once per process; its cost is the telemetry benchmark's.
    o.telemetry = {[](std::string, bool) {}, [] {}};
    o.after_launch = [&](marrowby_vi_gui::AppShell& shell) {
      first.window = [&shell]() -> QWidget* { return shell.main_window.get(); };
      shell.qapp.installEventFilter(&first);
    };
    auto start = Clock::now();
    marrowby_vi_gui::run_app(o);
    state.SetIterationTime(std::chrono::duration<double>(*first.at - start).count());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_BareQtWindowFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AppFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
