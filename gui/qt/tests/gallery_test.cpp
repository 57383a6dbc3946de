// Writes a picture of every element kind in both themes into the build folder, for a look at
// what the views are made of (build/screenshots/elements-light.png, elements-dark.png).
#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/qt/testing/event_loop.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <QApplication>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <filesystem>

namespace marrowby_vi_gui::qt {
namespace {

using namespace ui;

// Renders one tree of elements in a real MainWindow and saves what the window grabs, first with
// the light theme and then with the dark. Each pass saves two pictures: the bare view, then the
// same view under a notification and a dialog. The test fails only when a picture cannot be saved
// or the dialog's notes do not arrive; how the pictures look is left to whoever opens them.
struct Gallery {
  Entity<TextInputState> input;
  Element render(ViewContext<Gallery>&) const {
    return column({
        text("Element gallery").with_size(TextSize::Title).with_weight(600),
        row({status_dot(ColorRole::Success), text("Connected").with_color(ColorRole::Success), stretch(),
             text("Muted note").with_color(ColorRole::Muted)}),
        titled_group("group", "Firmware",
                     {text("Firmware 1.4.2 is available").with_color(ColorRole::Info),
                      busy_line("Checking for updates..."), progress_bar("progress", 0.4),
                      row({button("start-update", "Install").with_style(ButtonStyle::Primary),
                           button("later", "Later"), button("danger", "Erase").with_style(ButtonStyle::Danger),
                           button("ghost", "Details").with_style(ButtonStyle::Ghost),
                           button("off", "Disabled").with_enabled(false), stretch()})}),
        titled_group("settings", "Settings",
                     {radio_group("update-channel", {"Stable", "Beta", "Nightly"}, 1, {}),
                      switch_toggle("telemetry", "Send usage data", true, {}),
                      drop_down("level", {"off", "error", "warn", "info"}, 2, {}), text_input("name", input),
                      row({text("✗ Could not check").with_color(ColorRole::Danger),
                           text("⚠ Unavailable").with_color(ColorRole::Warning), stretch(),
                           link("site", "Open the release page", "https://example.com")})}),
        stretch(),
    }).with_padding(16);
  }
};

TEST(ElementGallery, PicturesInLightAndDark) {
  auto dir = std::filesystem::path(MVI_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  QtUiLoop loop(qApp);
  App app(loop);
  auto themes = marrowby_theme::builtin_themes();
  for (bool dark : {false, true}) {
    // The application's theme and the window model's dark flag are separate settings. Both take
    // the same `dark`, so a change to one needs the other.
    apply_theme(*qApp, themes.for_dark(dark));
    MainWindow window(app);
    window.model().set_dark(dark);
    auto input = app.new_entity(TextInputState{.text = "", .placeholder = "Device name"});
    window.model().set_root(app.new_entity(Gallery{input}));
    window.resize(760, 560);
    window.render_now();
    window.show();
    // Showing, layout and painting post further events, so one turn may not be enough before the
    // grab. This is a fixed count of turns, not a wait for a condition.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto path = dir / (dark ? "elements-dark.png" : "elements-light.png");
    // A failed save ends the whole test, so after a failure in the light pass no dark picture is
    // written.
    ASSERT_TRUE(window.grab().save(QString::fromStdString(path.string())));

    // The window's own layers: a notification and a dialog over the view.
    window.model().push_notification(NotificationLevel::Error, "Could not save the update channel: Permission denied");
    window.model().open_dialog({"release-notes", "Marrowby Vehicle Interface 0.6.0",
                                markdown("release-notes-text", "## What's new\n\n- Faster updates\n- **Bold** fixes"),
                                {button("release-notes-later", "Later"),
                                 button("release-notes-link", "Download").with_style(ButtonStyle::Primary)}});
    // The notes are parsed on a thread of their own and shown when ready.
    ASSERT_TRUE(testing::process_until([&] {
      // Looked up afresh at each poll: a browser not yet made counts as not ready, as does one
      // whose text is still empty. The name is the id given to markdown() above.
      auto* notes = window.findChild<QTextBrowser*>("release-notes-text");
      return notes && !notes->toPlainText().isEmpty();
    }));
    // Text in the document is not yet text on the screen; these turns let it be laid out and
    // painted before the second grab.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto layers = dir / (dark ? "layers-dark.png" : "layers-light.png");
    ASSERT_TRUE(window.grab().save(QString::fromStdString(layers.string())));
  }
}

}  // namespace
}  // namespace marrowby_vi_gui::qt
