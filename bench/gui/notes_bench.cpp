// Opening release notes in the renderer's viewer against a plain QTextBrowser given a finished
// document, side by side in one run, for notes shaped as a list, as one paragraph of lines and
// as a table, at 64 KiB and at the largest a release record may carry (its document is capped at
// 1 MiB). Each iteration opens the notes in both, one after the other, in windows of the same
// size and theme.
//
// Counters (milliseconds): `ui` is the time the window's thread was busy from the render that
// asks to the notes shown (the hand-over and first layout, and the window's other work while it
// waits), `plain_ui` the plain viewer's setDocument; `ui_ratio` is their quotient (goal within
// 1.2). `stall_reading` is the longest stretch the window's thread stayed away from its event
// loop while the notes were parsed, `stall_handover` the one in which it took the finished
// document, `plain_stall` the plain viewer's setDocument, and `handover_ratio` the quotient of
// those two, the same work on both sides. `shown` is the time from the render to the notes on
// screen, the parse on its own thread included; `parse` the parse alone.
//   build/bench/gui/bench_gui_notes --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include "marrowby_vi_gui/qt/notes_viewer.hpp"
#include "marrowby_vi_gui/qt/renderer.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QTextBrowser>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <cstdlib>
#include <string>

namespace {

using namespace marrowby_vi_gui;
using Clock = std::chrono::steady_clock;

constexpr int kViewerWidth = 520;
constexpr int kViewerHeight = 300;
// A release document is refused past 1 MiB; the notes leave room for the rest of the record.
constexpr std::size_t kLargestNotes = 1024 * 1024 - 1024;

enum Shape { List, Lines, Table };

std::string notes_of(Shape shape, std::size_t bytes) {
  std::string s;
  if (shape == Table) s = "| Change | Area | Since |\n|---|---|---|\n";
  for (int i = 0; s.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (shape == List) s += "- Fixed item " + n + " of the firmware's long list of changes\n";
    if (shape == Lines) s += "Line " + n + " of one long paragraph of release notes\n";
    if (shape == Table) s += "| Change " + n + " | transport | 1.4." + n + " |\n";
  }
  s.resize(bytes);
  return s;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// How long the window's thread was busy, and its longest stretch away from waiting for events.
class LoopMeter {
 public:
  LoopMeter() {
    auto* d = QAbstractEventDispatcher::instance();
    QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, &guard_, [this] {
      const auto now = Clock::now();
      longest_waited_ = std::max(longest_waited_, now - running_since_);
      blocked_since_ = now;
    });
    QObject::connect(d, &QAbstractEventDispatcher::awake, &guard_, [this] {
      const auto now = Clock::now();
      if (blocked_since_) blocked_ += now - *blocked_since_;
      blocked_since_.reset();
      running_since_ = now;
    });
  }
  void start() {
    start_ = running_since_ = Clock::now();
    blocked_ = {};
    longest_waited_ = {};
    blocked_since_.reset();
  }
  // Ends the measure (the thread is running when it is called).
  void stop() { end_ = Clock::now(); }
  double busy_ms() const { return ms(end_ - start_ - blocked_); }
  double wall_ms() const { return ms(end_ - start_); }
  // The longest stretch that ended in a wait, and the last one, which ends with stop().
  double longest_waited_ms() const { return ms(longest_waited_); }
  double last_ms() const { return ms(end_ - running_since_); }

 private:
  QObject guard_;
  Clock::time_point start_, end_, running_since_;
  std::optional<Clock::time_point> blocked_since_;
  Clock::duration blocked_{}, longest_waited_{};
};

void BM_OpenNotes(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1));
  const std::string notes = notes_of(shape, bytes);
  qt::apply_theme(*qApp, marrowby_theme::builtin_themes().for_dark(false));
  LoopMeter meter;
  double ui = 0, plain_ui = 0, reading = 0, handover = 0, plain_stall = 0, shown = 0, parse = 0;

  // One opening of each, measured or not: the first pays for fonts and glyphs both then share.
  auto open_both = [&](const std::string& text, bool measured) {
    // The plain viewer's document is finished first, so that neither finds its document fresh
    // in the cache of the core that opens it (the renderer's was parsed on another core).
    const auto p0 = Clock::now();
    auto finished = qt::parse_notes(QString::fromStdString(text), QTextBrowser().font());
    if (measured) parse += ms(Clock::now() - p0);

    // The renderer: a viewer already shown, then the render that gives it the notes.
    qt::ElementHost host;
    host.resize(kViewerWidth, kViewerHeight);
    host.render(ui::column({ui::markdown("release-notes-text", "")}));
    host.show();
    QCoreApplication::processEvents();
    auto* viewer = host.findChild<qt::NotesViewer*>("release-notes-text");
    QEventLoop until_shown;
    QObject::connect(viewer, &qt::NotesViewer::notesShown, &until_shown, &QEventLoop::quit);
    meter.start();
    host.render(ui::column({ui::markdown("release-notes-text", text)}));
    if (!viewer->notes_shown()) until_shown.exec();
    meter.stop();
    if (measured) {
      ui += meter.busy_ms();
      reading += meter.longest_waited_ms();
      handover += meter.last_ms();
      shown += meter.wall_ms();
      state.SetIterationTime(meter.wall_ms() / 1000.0);
    }

    // A plain viewer, shown, given a document finished beforehand.
    QTextBrowser plain;
    plain.resize(kViewerWidth, kViewerHeight);
    plain.show();
    QCoreApplication::processEvents();
    if (finished->defaultFont() != plain.font()) finished->setDefaultFont(plain.font());
    finished->setParent(&plain);
    meter.start();
    plain.setDocument(finished.release());
    meter.stop();
    if (measured) {
      plain_ui += meter.busy_ms();
      plain_stall += meter.last_ms();
    }
  };
  open_both(notes_of(shape, 8 * 1024), false);
  for (auto _ : state) open_both(notes, true);
  const double n = static_cast<double>(state.iterations());
  state.counters["ui"] = ui / n;
  state.counters["plain_ui"] = plain_ui / n;
  state.counters["ui_ratio"] = plain_ui > 0 ? ui / plain_ui : 0;
  state.counters["stall_reading"] = reading / n;
  state.counters["stall_handover"] = handover / n;
  state.counters["plain_stall"] = plain_stall / n;
  state.counters["handover_ratio"] = plain_stall > 0 ? handover / plain_stall : 0;
  state.counters["shown"] = shown / n;
  state.counters["parse"] = parse / n;
}

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "bytes"});
  for (long shape : {List, Lines, Table}) {
    b->Args({shape, 64 * 1024});
    b->Args({shape, static_cast<long>(kLargestNotes)});
  }
}

}  // namespace

BENCHMARK(BM_OpenNotes)->Apply(shapes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt's own event dispatcher says exactly when the thread waits (the GLib one does not).
  ::setenv("QT_NO_GLIB", "1", 1);
  int qargc = 1;
  char name[] = "bench_gui_notes";
  char* qargv[] = {name, nullptr};
  QApplication qapp(qargc, qargv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
