/*
 * Drives the whole app through AppHarness and checks its menus, pages, colours, window bounds and
 * ways of quitting. Each harness body runs inside the event loop once the main window is visible,
 * and process_until or process_a_while let queued work finish before the checks. A failed ASSERT
 * leaves just the body's lambda, so several tests carry results out in flags and check them after
 * run returns. Unless the body has already made the app quit, the harness does so afterwards.
 */
#include "app_harness.hpp"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <platform/log/testing/capture.hpp>
#include <platform/os/authenticode.hpp>

#include <csignal>
#include <filesystem>

namespace marrowby_vi_gui {
namespace {

using testing::AppHarness;
using testing::process_a_while;
using testing::process_until;

// Samples 8 pixels in from the bottom right corner: in a 760 by 560 image that is the point (752,
// 552).
QColor background_pixel(QWidget* w) {
  // A point of the content area away from any text: the window background.
  auto img = w->grab().toImage();
  return img.pixelColor(img.width() - 8, img.height() - 8);
}

TEST(AppInit, MenuActionsAndShortcuts) {
  AppHarness h;
  h.run(h.options(), [](AppShell& shell, qt::FakeAppearance&) {
    auto* bar = shell.main_window->menuBar();
    auto menus = bar->actions();
    // Fatal, because menus[0] below needs the entry to exist; the same holds for the five items.
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), "Marrowby VI");
    auto items = menus[0]->menu()->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0]->text(), "About Marrowby Vehicle Interface");
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QString::fromUtf8("Settings\u2026"));
    EXPECT_TRUE(items[3]->isSeparator());
    EXPECT_EQ(items[4]->text(), "Quit");
    EXPECT_EQ(items[0]->objectName(), "app_actions::About");
    EXPECT_EQ(items[2]->objectName(), "app_actions::OpenSettings");
    EXPECT_EQ(items[4]->objectName(), "app_actions::Quit");
    EXPECT_TRUE(items[0]->shortcut().isEmpty());
    EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(items[4]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Indexes 1 and 3 are separators. The application-wide context is what makes a shortcut work
    // whichever widget has the focus.
    for (int i : {0, 2, 4}) EXPECT_EQ(items[i]->shortcutContext(), Qt::ApplicationShortcut);
  });
}

// Sends the keys to a focused navigation button instead of the window, so they have to travel from
// a child widget to the menu's shortcuts.
TEST(AppInit, ShortcutsFireWithTheFocusInAChildWidget) {
  AppHarness h;
  bool quit_by_key = false;
  h.run(h.options(), [&](AppShell& shell, qt::FakeAppearance&) {
    auto* w = shell.main_window.get();
    w->activateWindow();
    // A widget gets the keyboard focus only in an active window, so this wait comes before
    // setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    auto* entry = w->findChild<QPushButton*>("nav-j2534-driver");
    ASSERT_NE(entry, nullptr);
    entry->setFocus();
    ASSERT_TRUE(process_until([&] { return entry->hasFocus(); }));
    QTest::keyClick(entry, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(process_until([&] { return w->findChild<QWidget*>("page-settings") != nullptr; }));
    EXPECT_TRUE(w->findChild<QPushButton*>("nav-settings")->isChecked());
    EXPECT_FALSE(w->findChild<QPushButton*>("nav-device")->isChecked());

    // The menu's About entry shows the About page.
    shell.actions->about()->trigger();
    ASSERT_TRUE(process_until([&] { return w->findChild<QWidget*>("page-about") != nullptr; }));

    // Ctrl+Q from a child widget ends the app.
    auto* device = w->findChild<QPushButton*>("nav-device");
    device->setFocus();
    QTest::keyClick(device, Qt::Key_Q, Qt::ControlModifier);
    // Waited for inside the body, before the harness would call quit itself, so a true result
    // comes from the key.
    quit_by_key = process_until([&] { return shell.quitting; });
  });
  EXPECT_TRUE(quit_by_key);
}

// Visits each page by its sidebar entry. Device comes twice at the end, which covers a click on
// the entry already selected.
TEST(AppInit, NavigationEntriesSelectTheirPage) {
  AppHarness h;
  h.run(h.options(), [](AppShell& shell, qt::FakeAppearance&) {
    auto* w = shell.main_window.get();
    EXPECT_NE(w->findChild<QWidget*>("page-device"), nullptr);  // the window opens on Device
    struct Row {
      const char* entry;
      const char* page;
    };
    for (auto r : {Row{"nav-about", "page-about"}, Row{"nav-j2534-driver", "page-j2534-driver"},
                   Row{"nav-settings", "page-settings"}, Row{"nav-device", "page-device"},
                   Row{"nav-device", "page-device"}}) {
      SCOPED_TRACE(r.entry);
      w->findChild<QPushButton*>(r.entry)->click();
      ASSERT_TRUE(process_until([&] { return w->findChild<QWidget*>(r.page) != nullptr; }));
      // On the second Device row the page is already there and the wait above can return at once;
      // this gives the click time to take effect.
      process_a_while();
      // Counting the checked entries also catches an old one left selected, which a look at the
      // clicked entry alone would miss.
      int selected = 0;
      for (auto* b : w->findChildren<QPushButton*>()) {
        if (b->objectName().startsWith("nav-") && b->isChecked()) ++selected;
      }
      EXPECT_EQ(selected, 1);
      EXPECT_TRUE(w->findChild<QPushButton*>(r.entry)->isChecked());
    }
  });
}

// What the driver section should hold depends on whether the system's trust verifier has a
// provider; the logging section is expected either way.
TEST(AppInit, TheDriverPageHoldsTheDriverAndItsLogging) {
  AppHarness h;
  h.run(h.options(), [](AppShell& shell, qt::FakeAppearance&) {
    auto* w = shell.main_window.get();
    w->findChild<QPushButton*>("nav-j2534-driver")->click();
    ASSERT_TRUE(process_until([&] { return w->findChild<QWidget*>("page-j2534-driver") != nullptr; }));
    auto* section = w->findChild<QWidget*>("driver-section");
    ASSERT_NE(section, nullptr);
    // May be null: one branch below requires that and the other forbids it.
    auto* status = section->findChild<QLabel*>("driver-status");
    if (!platform::os::system_trust_verifier()->has_provider()) {
      // No J2534 support on this system: the page says where the driver installs and offers
      // nothing, and no check was started.
      auto* line = section->findChild<QLabel*>("driver-installed");
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->text(), "The J2534 driver is installed on Windows.");
      EXPECT_EQ(status, nullptr);
      EXPECT_EQ(section->findChild<QPushButton*>("install-driver"), nullptr);
      EXPECT_EQ(section->findChild<QPushButton*>("check-driver"), nullptr);
    } else {
      // The first check started with the app: it is under way or has ended by now.
      ASSERT_NE(status, nullptr);
      // The check runs beside the test, so it may be seen before or after its end; both texts are
      // accepted.
      EXPECT_TRUE(status->text() == "Checking for the driver..." || status->text().startsWith("\u2717 Could not check"))
          << status->text().toStdString();
    }
    auto* logging = w->findChild<QWidget*>("driver-logging-section");
    ASSERT_NE(logging, nullptr);
    EXPECT_NE(logging->findChild<QWidget*>("driver-debug-logging"), nullptr);
    EXPECT_NE(logging->findChild<QPushButton*>("open-driver-logs"), nullptr);
  });
}

// Compares the application palette, a painted pixel and the model's flag, since a switch could
// reach one of them and not the others.
TEST(AppInit, DarkAtStartAndLightWhenTheSystemSwitches) {
  AppHarness h;
  h.run(h.options(/*dark=*/true), [](AppShell& shell, qt::FakeAppearance& system) {
    auto* w = shell.main_window.get();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#020618"));
    EXPECT_EQ(background_pixel(w), QColor("#020618"));
    EXPECT_TRUE(w->model().dark());

    // The fake appearance stands in for the system's own switch; the new colours are looked at
    // after the events have been processed.
    system.set_dark(false);
    process_a_while();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#F1F5F9"));
    EXPECT_EQ(background_pixel(w), QColor("#F1F5F9"));
    EXPECT_FALSE(w->model().dark());
  });
}

// Saves one picture in each appearance. The size limit only rules out empty or tiny files; the
// colours are checked in the test above.
TEST(AppInit, ScreenshotsOfTheMainWindowInLightAndDark) {
  // Does nothing when the folder is already there, so the test can run repeatedly.
  std::filesystem::create_directories(MVI_SCREENSHOT_DIR);
  AppHarness h;
  h.run(h.options(), [](AppShell& shell, qt::FakeAppearance& system) {
    auto* w = shell.main_window.get();
    process_a_while();
    auto light = std::string(MVI_SCREENSHOT_DIR) + "/main-window-light.png";
    ASSERT_TRUE(w->grab().save(QString::fromStdString(light)));
    system.set_dark(true);
    process_a_while();
    auto dark = std::string(MVI_SCREENSHOT_DIR) + "/main-window-dark.png";
    ASSERT_TRUE(w->grab().save(QString::fromStdString(dark)));
    EXPECT_GT(std::filesystem::file_size(light), 1000u);
    EXPECT_GT(std::filesystem::file_size(dark), 1000u);
  });
}

// The window is centred on its display: at 1920 by 1080, x is (1920 - 760) / 2 = 580 and y is
// (1080 - 560) / 2 = 260. A display of 700 by 500 is too small and is filled whole. The third
// display starts at x 1920, so that offset is added to (1280 - 760) / 2 = 260. With no display the
// default size sits at the origin.
TEST(AppInit, WindowBoundsAndMinimumSize) {
  struct Case {
    std::optional<QRect> display;
    QRect expected;
  };
  const Case cases[] = {
      {QRect(0, 0, 1920, 1080), QRect(580, 260, 760, 560)},
      {QRect(0, 0, 700, 500), QRect(0, 0, 700, 500)},
      {QRect(1920, 0, 1280, 1024), QRect(1920 + 260, 232, 760, 560)},
      {std::nullopt, QRect(0, 0, 760, 560)},
  };
  for (const auto& c : cases) EXPECT_EQ(compute_main_window_bounds(c.display), c.expected);

  AppHarness h;
  h.run(h.options(), [](AppShell& shell, qt::FakeAppearance&) {
    auto* w = shell.main_window.get();
    EXPECT_EQ(w->minimumSize(), QSize(640, 480));
    // Compared with the bounds the shell worked out, not with 760 by 560, because the size depends
    // on the display.
    EXPECT_EQ(w->size(), shell.main_window_bounds.size());
    EXPECT_FALSE(w->isMaximized());
    EXPECT_FALSE(w->isFullScreen());
  });
}

// A session ending, a service manager or Ctrl+C: the same quit as Ctrl+Q, with the runtime
// stopped and telemetry shut down after the loop, and exit status 0.
TEST(AppQuit, SigtermAndSigintQuitAsTheQuitActionDoes) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows program gets no POSIX quit signals: it quits through its window and the session's end";
#endif
  // Each signal gets a complete run of its own in the same process, so the second also relies on
  // the handlers being installed afresh.
  for (int signo : {SIGTERM, SIGINT}) {
    AppHarness h;
    std::vector<std::string> steps;
    auto o = h.options();
    // Recorded in the same list as the steps, so its place between the runtime's stop and the
    // final step can be checked.
    o.telemetry.shutdown = [&] { steps.push_back("shutdown_telemetry"); };
    o.on_step = [&](const char* step) { steps.push_back(step); };
    bool quit = false;
    int status = h.run(std::move(o), [&](AppShell& shell, qt::FakeAppearance&) {
      // The handler has run when raise returns, but it only wrote to the pipe; the quit follows
      // once the event loop reads it, hence the wait.
      ASSERT_EQ(::raise(signo), 0);
      quit = process_until([&] { return shell.quitting; });
    });
    EXPECT_TRUE(quit) << signo;
    EXPECT_EQ(status, 0);
    // The start-up steps come first in the list, so only the last five are compared. With fewer
    // than five, the iterator below would start before the list.
    ASSERT_GE(steps.size(), 5u);
    const std::vector<std::string> tail(steps.end() - 5, steps.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"event loop ended", "ui tasks ended", "runtime stopped",
                                              "shutdown_telemetry", "telemetry shut down"}));
  }
}

// While the close guard refuses (a device being written), a signal leaves the app running and
// says so; once the guard allows, the next one quits.
TEST(AppQuit, ASignalGoesThroughTheCloseGuard) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows program gets no POSIX quit signals: it quits through its window and the session's end";
#endif
  AppHarness h;
  // Lives outside the body because the log is read after the run has ended.
  platform::log::testing::ScopedCapture cap(platform::log::Level::Info);
  bool stayed = false, quit = false;
  int status = h.run(h.options(), [&](AppShell& shell, qt::FakeAppearance&) {
    bool allow = false;
    int asked = 0;
    shell.main_window->set_close_guard([&] {
      ++asked;
      return allow;
    });
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Proves that the signal reached the guard. Without it, the app could seem to have stayed
    // merely because the signal was still waiting.
    ASSERT_TRUE(process_until([&] { return asked == 1; }));
    process_a_while();
    stayed = !shell.quitting && shell.main_window->isVisible();
    allow = true;
    // The other signal this time, so one run takes both through the guard.
    ASSERT_EQ(::raise(SIGINT), 0);
    quit = process_until([&] { return shell.quitting; });
  });
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(quit);
  EXPECT_EQ(status, 0);
  // The field checked last holds the name that drain chose for the byte, passed on to the log.
  auto refused = cap->first("Quit refused");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->level, platform::log::Level::Warn);
  EXPECT_EQ(refused->target, "marrowby_vi_gui");
  EXPECT_EQ(platform::log::testing::text_field(*refused, "signal"), "SIGTERM");
}

// The Quit action asks the same guard.
TEST(AppQuit, TheQuitActionAsksTheCloseGuard) {
  AppHarness h;
  bool stayed = false;
  h.run(h.options(), [&](AppShell& shell, qt::FakeAppearance&) {
    bool allow = false;
    shell.main_window->set_close_guard([&] { return allow; });
    shell.actions->quit()->trigger();
    // A refusal sets nothing to wait for, so the app simply gets time in which a wrong quit would
    // show.
    process_a_while();
    stayed = !shell.quitting;
    allow = true;
    shell.actions->quit()->trigger();
    // The same action now succeeds, so the guard is asked anew on each try and an earlier refusal
    // does not stick.
    EXPECT_TRUE(process_until([&] { return shell.quitting; }));
  });
  EXPECT_TRUE(stayed);
}

// Closes the window directly, without the Quit action or a signal. The wait ends before the
// harness could quit by itself, so the flag shows that the close alone was enough.
TEST(AppInit, ClosingTheLastWindowEndsTheApp) {
  AppHarness h;
  bool ended = false;
  int status = h.run(h.options(), [&](AppShell& shell, qt::FakeAppearance&) {
    shell.main_window->close();
    ended = process_until([&] { return shell.quitting; });
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace marrowby_vi_gui
