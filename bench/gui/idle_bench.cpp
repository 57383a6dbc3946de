// The idle window costs no CPU: the app starts, shows its first frame, and then sits still for
// a while; the process's CPU time over that while (every thread) against the wall time.
// Goal: under 1% of one core over 10 s.
//   build/bench/gui/bench_gui_idle [--benchmark_repetitions=3]   (MVI_IDLE_SECONDS, default 10)
#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/startup.hpp"

#include <platform/os/known_folders.hpp>
#include <testkit/temp_dir.hpp>

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int idle_seconds() {
  const char* v = std::getenv("MVI_IDLE_SECONDS");
  return v ? std::max(1, std::atoi(v)) : 10;
}

// In a child: the app runs, settles for a second after its window shows, then idles; writes the
// share of one core the idle span cost.
double idle_share_in_child() {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    double share = -1;
    marrowby_vi_gui::StartupOptions o;
    o.telemetry = {[](std::string, bool) {}, [] {}};
    o.after_launch = [&](marrowby_vi_gui::AppShell& shell) {
      QTimer::singleShot(1000, &shell.qapp, [&] {
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        QTimer::singleShot(idle_seconds() * 1000, &shell.qapp, [&, cpu0, wall0] {
          const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
          share = (process_cpu_seconds() - cpu0) / wall;
          shell.quit();
        });
      });
    };
    marrowby_vi_gui::run_app(o);
    (void)!::write(fds[1], &share, sizeof share);
    ::_exit(0);
  }
  ::close(fds[1]);
  double share = -1;
  (void)!::read(fds[0], &share, sizeof share);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return share;
}

void BM_IdleWindowCpu(benchmark::State& state) {
  testkit::TempDir dir("bench-idle");
  platform::os::ScopedKnownFolders folders(dir / "roaming", dir / "local");
  double share = 0;
  for (auto _ : state) {
    share = idle_share_in_child();
    state.SetIterationTime(idle_seconds());
  }
  state.counters["core_share_pct"] = share * 100.0;
}

}  // namespace

BENCHMARK(BM_IdleWindowCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
