// Start-up to the first frame on screen: the app (settings, runtime, Qt application, theme,
// actions, main window with the root view) against a plain Qt window, measured in the same run.
// Each start runs in a fresh child process, so both pay what a real start pays (platform
// plugin, fonts, first paint). Goal: the app takes at most 1.5 times as long as the plain window.
//   build/bench/gui/bench_gui --benchmark_repetitions=10 --benchmark_report_aggregates_only
#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/startup.hpp"
#include "first_paint.hpp"

#include <platform/os/known_folders.hpp>
#include <testkit/temp_dir.hpp>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using startup_timing::Clock;
using startup_timing::FirstPaint;

// Runs `start` in a child process and gives the seconds it reports through a pipe.
double in_child(const std::function<double()>& start) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    double s = start();
    (void)!::write(fds[1], &s, sizeof s);
    ::_exit(0);
  }
  ::close(fds[1]);
  double s = -1;
  (void)!::read(fds[0], &s, sizeof s);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return s;
}

double plain_window_start() {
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
  return std::chrono::duration<double>(*first.at - start).count();
}

double app_start() {
  FirstPaint first;
  marrowby_vi_gui::StartupOptions o;
  // Telemetry's own cost is the telemetry benchmark's; here it would only add its threads.
  o.telemetry = {[](std::string, bool) {}, [] {}};
  o.after_launch = [&](marrowby_vi_gui::AppShell& shell) {
    first.window = [&shell]() -> QWidget* { return shell.main_window.get(); };
    shell.qapp.installEventFilter(&first);
  };
  auto start = Clock::now();
  marrowby_vi_gui::run_app(o);
  return std::chrono::duration<double>(*first.at - start).count();
}

void BM_PlainQtWindowFirstFrame(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(in_child(plain_window_start));
}

void BM_AppFirstFrame(benchmark::State& state) {
  testkit::TempDir dir("bench-gui");
  platform::os::ScopedKnownFolders folders(dir / "roaming", dir / "local");
  for (auto _ : state) state.SetIterationTime(in_child(app_start));
}

}  // namespace

BENCHMARK(BM_PlainQtWindowFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AppFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
