#pragma once
// Starts the real app (run_app) on the offscreen platform with a fake system appearance and a
// temporary settings folder, runs a test body once the main window is shown, then quits.
#include "marrowby_vi_gui/app_shell.hpp"
#include "marrowby_vi_gui/qt/testing/event_loop.hpp"
#include "marrowby_vi_gui/startup.hpp"

#include <platform/os/known_folders.hpp>
#include <testkit/temp_dir.hpp>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

namespace marrowby_vi_gui::testing {

using qt::testing::process_a_while;
using qt::testing::process_until;

class AppHarness {
 public:
  AppHarness() { folders_.emplace(root_ / "roaming", root_ / "local"); }
  ~AppHarness() { folders_.reset(); }

  std::filesystem::path settings_file() const {
    return root_ / "roaming" / "Marrowby Vehicle Interface" / "settings.json";
  }
  void without_config_folder() {
    folders_.reset();
    folders_.emplace(std::nullopt, std::nullopt);
  }

  StartupOptions options(bool dark = false) {
    StartupOptions o;
    o.telemetry = {[](std::string, bool) {}, [] {}};
    o.make_appearance = [this, dark] {
      auto f = std::make_unique<qt::FakeAppearance>(dark);
      appearance_ = f.get();
      return f;
    };
    o.runtime = {.io_threads = 2, .blocking_threads = 2};
    return o;
  }

  // Runs `body` once the main window is shown; the app quits after it unless it quit already.
  int run(StartupOptions o, std::function<void(AppShell&, qt::FakeAppearance&)> body) {
    bool ran = false;
    o.after_launch = [&](AppShell& shell) {
      auto* poll = new QTimer(&shell.qapp);
      QObject::connect(poll, &QTimer::timeout, [&, poll] {
        if (ran || !shell.main_window || !shell.main_window->isVisible()) return;
        ran = true;
        poll->stop();
        body(shell, *appearance_);
        if (!shell.quitting) shell.quit();
      });
      poll->start(5);
    };
    int status = run_app(std::move(o));
    EXPECT_TRUE(ran) << "the main window never opened";
    return status;
  }

 private:
  testkit::TempDir root_{"app"};
  std::optional<platform::os::ScopedKnownFolders> folders_;
  qt::FakeAppearance* appearance_ = nullptr;
};

}  // namespace marrowby_vi_gui::testing
