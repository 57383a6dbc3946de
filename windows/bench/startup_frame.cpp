// Start-up to the first frame under Wine: `startup_frame plain` shows a plain Qt window (a menu
// bar and a line of text), `startup_frame app` starts the app; each prints the seconds from its
// main to the first paint of its window and ends. windows/app-under-wine.sh starts each in a
// fresh process, in turns, and compares the medians (goal: the app at most 1.5 times the plain).
#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/startup.hpp"
#include "first_paint.hpp"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

namespace {

using startup_timing::Clock;
using startup_timing::FirstPaint;

std::optional<double> plain_window_start(Clock::time_point start) {
  int argc = 1;
  char name[] = "startup_frame";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QMainWindow w;
  w.menuBar()->addMenu("Menu");
  w.setCentralWidget(new QLabel("Marrowby Vehicle Interface"));
  w.resize(760, 560);
  FirstPaint first;
  first.window = [&] { return &w; };
  app.installEventFilter(&first);
  w.show();
  app.exec();
  if (!first.at) return std::nullopt;
  return std::chrono::duration<double>(*first.at - start).count();
}

std::optional<double> app_start(Clock::time_point start) {
  FirstPaint first;
  marrowby_vi_gui::StartupOptions o;
  // Telemetry's own cost is the telemetry benchmark's; here it would only add its threads.
  o.telemetry = {[](std::string, bool) {}, [] {}};
  o.after_launch = [&](marrowby_vi_gui::AppShell& shell) {
    first.window = [&shell]() -> QWidget* { return shell.main_window.get(); };
    shell.qapp.installEventFilter(&first);
  };
  marrowby_vi_gui::run_app(o);
  if (!first.at) return std::nullopt;
  return std::chrono::duration<double>(*first.at - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  auto start = Clock::now();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  std::optional<double> s;
  if (mode == "plain") {
    s = plain_window_start(start);
  } else if (mode == "app") {
    s = app_start(start);
  } else {
    std::fprintf(stderr, "usage: startup_frame plain|app\n");
    return 2;
  }
  if (!s) return 1;
  std::printf("%.6f\n", *s);
  return 0;
}
