/*
 * Renders small views through a MainWindow on Qt's event loop and examines the widgets that come
 * out, found by object name. A test sets an entity as the window's root and calls render_now for
 * the first pass, without which the lookups would find nothing. Later updates that call notify are
 * rendered in a later turn of the loop, so their results are waited for. The root host's widget
 * counters and the window's render count tell patching from rebuilding. One test drives
 * ElementHost directly, without a window.
 */
#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/qt/renderer.hpp"
#include "marrowby_vi_gui/qt/testing/event_loop.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"
#include "testkit/temp_dir.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QToolTip>
#include <QHelpEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace marrowby_vi_gui::qt {
namespace {

using namespace ui;

using testing::process_a_while;
using testing::process_until;

// A view with several kinds of control in one tree. Its fields are the state: a handler writes one
// and calls notify, and the next render reads it back.
struct Form {
  std::string status = "Idle";
  bool advanced = false;  // a different structure
  int clicks = 0;
  int channel = 0;
  bool usage = true;
  // Typed text and focus are kept in this entity, not in Form or the widget, so they can outlast a
  // widget that is replaced.
  Entity<TextInputState> name;

  // Const: it builds the tree afresh from the fields and changes none of them. Changes come in
  // through the listeners, which get the Form to write to.
  Element render(ViewContext<Form>& cx) const {
    auto body = column({
        text(status).with_id("status").with_color(ColorRole::Muted),
        button("go", "Go " + std::to_string(clicks), cx.listener([](Form& f, Context<Form>& c) {
          ++f.clicks;
          c.notify();
        })).with_style(ButtonStyle::Primary),
        text_input("name", name),
        radio_group("update-channel", {"Stable", "Beta", "Nightly"}, channel,
                    cx.listener<int>([](Form& f, Context<Form>& c, int i) {
                      // The option's index, 2 for "Nightly". The radio buttons' object names end
                      // in the same index, as in "update-channel-2".
                      f.channel = i;
                      c.notify();
                    })),
        switch_toggle("telemetry", "Send usage data", usage, cx.listener<bool>([](Form& f, Context<Form>& c, bool on) {
                        // Stores the state it is given instead of flipping the field, so model and
                        // check box cannot drift apart.
                        f.usage = on;
                        c.notify();
                      })),
        progress_bar("progress", 0.25),
        markdown("notes", "# Title\n\nSome *text*."),
    });
    // The group takes over the id "status", so the tests tell old from new by widget type. The
    // number of children stays the same, so the siblings keep their places.
    if (advanced) {
      // The first child changes kind: the widget in its place is replaced.
      body.children[0] = titled_group("status", "Status", {text(status)});
    }
    return std::move(body).with_id("form");
  }
};

class RendererTest : public ::testing::Test {
 protected:
  // Declared before app, which is built on it: members are destroyed in reverse, so the loop is
  // still there while app goes.
  QtUiLoop loop{qApp};
  App app{loop};
};

// Checks first how the tree maps to widgets: ids to object names, colour role and button style to
// properties. Then one field changes, and the label must be the same object with new text.
TEST_F(RendererTest, ChangedTextUpdatesTheSameWidgetAndIdsAreObjectNames) {
  MainWindow window(app);
  auto input = app.new_entity(TextInputState{});
  auto form = app.new_entity(Form{.name = input});
  window.model().set_root(form);
  window.render_now();

  auto* status = window.findChild<QLabel*>("status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "Idle");
  EXPECT_EQ(status->property("colorRole").toString(), "muted");
  auto* go = window.findChild<QPushButton*>("go");
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->property("buttonStyle").toString(), "primary");
  EXPECT_NE(window.findChild<QLineEdit*>("name"), nullptr);
  EXPECT_NE(window.findChild<QRadioButton*>("update-channel-1"), nullptr);
  EXPECT_NE(window.findChild<QCheckBox*>("telemetry"), nullptr);
  // The bar counts in thousandths: 0.25 becomes 250.
  EXPECT_EQ(window.findChild<QProgressBar*>("progress")->value(), 250);
  // Notes are parsed on a thread of their own and shown when ready.
  EXPECT_TRUE(process_until([&] { return window.findChild<QTextBrowser*>("notes")->toPlainText().contains("Title"); }));
  // Read only once the notes are in, so that work left over from the first render cannot blur the
  // comparison below.
  const auto created = window.root_host()->widgets_created();

  form.update([](Form& f, Context<Form>& cx) {
    f.status = "Downloading";
    cx.notify();
  });
  // The wait reads through the old pointer, which works only because the label is patched in
  // place.
  ASSERT_TRUE(process_until([&] { return status->text() == "Downloading"; }));
  EXPECT_EQ(window.findChild<QLabel*>("status"), status);  // the same widget, patched
  EXPECT_EQ(window.root_host()->widgets_created(), created);
}

TEST_F(RendererTest, ChangedStructureReplacesTheWidget) {
  MainWindow window(app);
  auto form = app.new_entity(Form{.name = app.new_entity(TextInputState{})});
  window.model().set_root(form);
  window.render_now();
  // A QPointer turns null when its object is destroyed, so the label can still be asked about
  // afterwards. The button's plain pointer is only compared, not followed.
  QPointer<QLabel> status = window.findChild<QLabel*>("status");
  auto* go = window.findChild<QPushButton*>("go");
  ASSERT_TRUE(status);

  form.update([](Form& f, Context<Form>& cx) {
    f.advanced = true;
    cx.notify();
  });
  ASSERT_TRUE(process_until([&] { return window.findChild<QGroupBox*>("status") != nullptr; }));
  EXPECT_TRUE(status.isNull());  // the label was replaced, not reused
  EXPECT_EQ(window.findChild<QPushButton*>("go"), go);  // its siblings stayed
}

// Follows the full circle: a click runs the listener, the listener changes the Form, and the new
// state comes back in the widgets.
TEST_F(RendererTest, HandlersReachTheModelAndTheViewRendersAgain) {
  MainWindow window(app);
  auto form = app.new_entity(Form{.name = app.new_entity(TextInputState{})});
  window.model().set_root(form);
  window.render_now();
  auto* go = window.findChild<QPushButton*>("go");
  go->click();
  ASSERT_TRUE(process_until([&] { return go->text() == "Go 1"; }));
  window.findChild<QRadioButton*>("update-channel-2")->click();
  ASSERT_TRUE(process_until([&] { return form.read().channel == 2; }));
  window.findChild<QCheckBox*>("telemetry")->click();
  ASSERT_TRUE(process_until([&] { return !form.read().usage; }));
  // The last two waits end as soon as the model has changed, which may be before the render.
  // Running the loop on lets the checks below see the widgets after it, and catch a render that
  // puts back an old state.
  process_a_while();
  EXPECT_FALSE(window.findChild<QCheckBox*>("telemetry")->isChecked());
  EXPECT_TRUE(window.findChild<QRadioButton*>("update-channel-2")->isChecked());
}

// Typing goes from widget to model while renders go from model to widget. The second must not
// disturb the first.
TEST_F(RendererTest, TextInputKeepsFocusAndTypedTextAcrossRenders) {
  MainWindow window(app);
  auto input = app.new_entity(TextInputState{.text = "", .placeholder = "Name"});
  auto form = app.new_entity(Form{.name = input});
  window.model().set_root(form);
  window.render_now();
  // A widget has keyboard focus only in an active window, so the window is shown, exposed and
  // activated before the focus is set.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  auto* edit = window.findChild<QLineEdit*>("name");
  edit->setFocus();
  ASSERT_TRUE(process_until([&] { return edit->hasFocus(); }));
  QTest::keyClicks(edit, "abc");
  ASSERT_TRUE(process_until([&] { return input.read().text == "abc"; }));
  EXPECT_TRUE(input.read().focused);

  // Other parts change; the input is the same widget, focused, with the typed text and caret.
  for (int i = 0; i < 3; ++i) {
    form.update([i](Form& f, Context<Form>& cx) {
      f.status = "Step " + std::to_string(i);
      cx.notify();
    });
    // Waits for each step before the next update. Otherwise the three notifies could fold into one
    // render, and the input would be tried once instead of three times.
    ASSERT_TRUE(process_until([&] { return window.findChild<QLabel*>("status")->text() == QString("Step %1").arg(i); }));
  }
  EXPECT_EQ(window.findChild<QLineEdit*>("name"), edit);
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->text(), "abc");
  // The caret is still behind the third character, so the "d" typed next makes "abcd".
  EXPECT_EQ(edit->cursorPosition(), 3);
  QTest::keyClicks(edit, "d");
  ASSERT_TRUE(process_until([&] { return input.read().text == "abcd"; }));

  // Even when a structure change recreates the input, its model gives back text and focus.
  auto other = app.new_entity(TextInputState{});
  form.update([&](Form& f, Context<Form>& cx) {
    f.name = other;  // a different input in the same place...
    cx.notify();
  });
  // Lets the other input be rendered before switching back. Without this the two updates could
  // merge, and the first input would never leave the tree.
  process_a_while();
  form.update([&](Form& f, Context<Form>& cx) {
    f.name = input;  // ...and back
    f.advanced = true;
    cx.notify();
  });
  process_a_while();
  // Looked up again because the widget behind edit may be gone by now. The expected text can then
  // come only from the entity.
  auto* again = window.findChild<QLineEdit*>("name");
  EXPECT_EQ(again->text(), "abcd");
}

TEST_F(RendererTest, ManyNotifiesInOneTurnRenderOnce) {
  MainWindow window(app);
  auto form = app.new_entity(Form{.name = app.new_entity(TextInputState{})});
  window.model().set_root(form);
  window.render_now();
  process_a_while();
  // Read after the loop has settled, so a render still due from the setup is not counted.
  const auto before = window.renders();
  for (int i = 0; i < 50; ++i) {
    form.update([i](Form& f, Context<Form>& cx) {
      f.status = std::to_string(i);
      cx.notify();
    });
  }
  ASSERT_TRUE(process_until([&] { return window.findChild<QLabel*>("status")->text() == "49"; }));
  // The wait above ends with the first render that shows "49". This gives any surplus render time
  // to happen and be counted.
  process_a_while();
  EXPECT_EQ(window.renders(), before + 1);
}

// A page on which only the bar's value changes; everything around it is there to be left alone.
struct Meter {
  double fraction = 0.1;
  Element render(ViewContext<Meter>&) const {
    return column({text("Writing 1.4.0").with_id("label"), progress_bar("write-progress", fraction),
                   row({button("a", "A").with_icon("icons/usb.svg"), icon("icons/info.svg", 20), stretch()}),
                   text("Keep the device plugged in").with_color(ColorRole::Muted).with_wrap()})
        .with_id("meter")
        .with_padding(8);
  }
};

TEST_F(RendererTest, ANewProgressValueChangesOnlyTheBar) {
  MainWindow window(app);
  auto meter = app.new_entity(Meter{});
  window.model().set_root(meter);
  window.render_now();
  auto* host = window.root_host();
  const auto created = host->widgets_created();
  const auto changed = host->widgets_changed();

  window.render_now();  // the same tree: nothing to touch
  EXPECT_EQ(host->widgets_changed(), changed);

  meter.update([](Meter& m, Context<Meter>& cx) {
    m.fraction = 0.5;
    cx.notify();
  });
  ASSERT_TRUE(process_until([&] { return window.findChild<QProgressBar*>("write-progress")->value() == 500; }));
  // One more, for the bar itself: the column that holds it does not count as changed.
  EXPECT_EQ(host->widgets_changed(), changed + 1);
  EXPECT_EQ(host->widgets_created(), created);
}

// Catches what would go to the system's browser.
class UrlCatcher final : public QObject {
  Q_OBJECT
 public:
  // Handlers are registered per scheme for the whole process, and Qt calls the slot by its name,
  // so "open" must match it. The schemes that should be refused are caught too, so a wrongly
  // followed link shows up in the list.
  UrlCatcher() {
    for (const char* s : {"https", "file", "http"}) QDesktopServices::setUrlHandler(s, this, "open");
  }
  // Undoes the process-wide registration. The list of schemes must match the constructor's.
  ~UrlCatcher() override {
    for (const char* s : {"https", "file", "http"}) QDesktopServices::unsetUrlHandler(s);
  }
  // Kept in order of arrival, so comparing the whole list also shows that nothing else was opened.
  QStringList opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened << url.toString(); }
};

struct Notes {
  std::string source;
  Element render(ViewContext<Notes>&) const { return column({markdown("release-notes-text", source)}); }
};

// Gives the viewer two images and three links. Neither image may load, and only the https link may
// reach the desktop.
TEST_F(RendererTest, TheNotesViewerLoadsNoResourceAndFollowsOnlySafeLinks) {
  testkit::TempDir dir("notes");
  // A real, readable picture: if the file were missing, a failed load would pass the check and
  // prove nothing.
  const auto png = dir / "secret.png";
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString(png.string())));
  const QUrl file_url = QUrl::fromLocalFile(QString::fromStdString(png.string()));

  // Made before the window, so the handlers are in place before a link can be followed, and
  // destroyed after it.
  UrlCatcher catcher;
  MainWindow window(app);
  auto notes = app.new_entity(Notes{"Text ![](" + file_url.toString().toStdString() + ") and ![](qrc:/assets/icons/usb.svg)\n\n"
                                    "[site](https://example.com/notes) [local](file:///etc/passwd) [plain](http://example.com)"});
  window.model().set_root(notes);
  window.resize(600, 400);
  window.render_now();
  window.show();
  process_a_while();
  auto* viewer = window.findChild<QTextBrowser*>("release-notes-text");
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(process_until([&] { return viewer->toPlainText().startsWith("Text"); }));
  (void)viewer->grab();  // lays out and paints the document, images included
  // resource() would load the picture on request, so an invalid answer means the viewer refuses
  // it, not merely that painting skipped it.
  EXPECT_FALSE(viewer->document()->resource(QTextDocument::ImageResource, file_url).isValid());
  EXPECT_FALSE(viewer->document()->resource(QTextDocument::ImageResource, QUrl("qrc:/assets/icons/usb.svg")).isValid());

  for (const char* href : {"https://example.com/notes", "file:///etc/passwd", "http://example.com"}) {
    // Sends the signal a click would send, so no link has to be hit at a pixel position.
    Q_EMIT viewer->anchorClicked(QUrl(href));
  }
  process_a_while();
  EXPECT_EQ(catcher.opened, QStringList{"https://example.com/notes"});
  EXPECT_TRUE(viewer->source().isEmpty());  // it followed nothing itself
}

// A picture drawn ahead on its own thread is the one the render shows, pixel for pixel the same
// as one drawn when the render asks (a second render of it draws it then).
TEST_F(RendererTest, APictureDrawnAheadShowsTheSamePixelsAsOneDrawnThen) {
  const auto tree = column({image("images/logo-light.png", 21, 14).with_id("logo")});
  // Must come before the first render, which is to find the picture already drawn.
  ElementHost::prepare_artwork(tree);
  ElementHost ahead;
  ahead.render(tree);
  ElementHost then;
  then.render(tree);
  auto pixels = [](const ElementHost& host) {
    auto* label = host.findChild<QLabel*>("logo");
    // Both pictures get one pixel format, because QImage's comparison takes the format into
    // account.
    return label ? label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage();
  };
  // Guards the comparison below: if both labels were missing, two empty images would be equal and
  // the test would pass.
  ASSERT_EQ(pixels(ahead).size(), QSize(21, 14));
  EXPECT_EQ(pixels(ahead), pixels(then));
}

// Neither the notification nor the dialog is part of Form's tree: one is pushed through an
// update's context, the other opened on the window's model.
TEST_F(RendererTest, HostsNotificationsAndADialog) {
  MainWindow window(app);
  auto form = app.new_entity(Form{.name = app.new_entity(TextInputState{})});
  window.model().set_root(form);
  window.resize(760, 560);
  window.render_now();
  // No notify here: pushing the notification is enough to bring it up.
  form.update([](Form&, Context<Form>& cx) {
    cx.push_notification(NotificationLevel::Error, "Could not save the update channel: Permission denied");
  });
  ASSERT_TRUE(process_until([&] { return window.findChild<QLabel*>("notification-text") != nullptr; }));
  EXPECT_EQ(window.findChild<QLabel*>("notification-text")->text(),
            "Could not save the update channel: Permission denied");
  window.findChild<QPushButton*>("notification-close")->click();
  ASSERT_TRUE(process_until([&] { return window.findChild<QLabel*>("notification-text") == nullptr; }));

  window.model().open_dialog({"release-notes", "Marrowby VI 0.6.0", markdown("release-notes-text", "**New**"),
                              {button("release-notes-later", "Later", [&] { window.model().close_dialog(); })}});
  ASSERT_TRUE(process_until([&] { return window.findChild<QTextBrowser*>("release-notes-text") != nullptr; }));
  // The window is not shown in this test, so isVisible() would be false throughout. isVisibleTo
  // asks whether the overlay would show if the window did.
  EXPECT_TRUE(window.findChild<QWidget*>("dialog-overlay")->isVisibleTo(&window));
  window.findChild<QPushButton*>("release-notes-later")->click();
  // Closing has to hide the overlay, not delete it, since this wait follows the looked-up pointer
  // each time.
  ASSERT_TRUE(process_until([&] { return !window.findChild<QWidget*>("dialog-overlay")->isVisibleTo(&window); }));
}

// Where a picture's edges lie across its width (0: the left edge, 1: the right): each pixel
// weighed by how sharply its lightness changes around it. No colour counts, only shape: a
// symmetric picture answers one half.
double edges_across(const QImage& picture) {
  const QImage img = picture.convertToFormat(QImage::Format_Grayscale8);
  // Coordinates past the border are clamped to it, so the picture's own frame does not count as an
  // edge.
  auto at = [&](int x, int y) { return qGray(img.pixel(std::clamp(x, 0, img.width() - 1), std::clamp(y, 0, img.height() - 1))); };
  double sum = 0, moment = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      // Left against right neighbour, plus upper against lower. A flat area weighs 0; a step from
      // 50 to 200 across gives 150 to the pixel on each side of it.
      const double w = std::abs(at(x + 1, y) - at(x - 1, y)) + std::abs(at(x, y + 1) - at(x, y - 1));
      sum += w;
      // x + 0.5 is the pixel's centre: in a picture 4 wide, columns 0 and 3 lie at 0.125 and
      // 0.875, and equal weights there average to 0.5.
      moment += w * (x + 0.5) / img.width();
    }
  }
  // A picture without edges would divide by zero. The middle it gets instead fails both of the
  // switch test's limits.
  return sum > 0 ? moment / sum : 0.5;
}

// The first two switches have no caption, whose letters would add edges and shift the measure. The
// stretch takes up the rest of each row.
struct Switches {
  Element render(ViewContext<Switches>&) const {
    auto alone = [](std::string id, bool on) { return row({switch_toggle(std::move(id), "", on, {}), stretch()}); };
    return column({alone("switch-off", false), alone("switch-on", true),
                   row({switch_toggle("telemetry", "Send usage data", true, {}), stretch()}),
                   row({switch_toggle("debug-logging", "Debug logging", false, {}), stretch()}),
                   row({switch_toggle("disabled", "Disabled", true, {}).with_enabled(false), stretch()}), stretch()})
        .with_padding(12);
  }
};

TEST_F(RendererTest, ASwitchShowsItsStateByTheKnobsPlaceAndItsKeyboardFocusByARing) {
  const auto dir = std::filesystem::path(MVI_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  auto themes = marrowby_theme::builtin_themes();
  for (bool dark : {false, true}) {
    // The application's theme and the window model's dark flag are set separately, so both must
    // follow the loop's variable.
    apply_theme(*qApp, themes.for_dark(dark));
    MainWindow window(app);
    window.model().set_dark(dark);
    window.model().set_root(app.new_entity(Switches{}));
    window.resize(320, 200);
    window.render_now();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(process_until([&] { return window.isActiveWindow(); }));
    auto* off = window.findChild<QCheckBox*>("switch-off");
    auto* on = window.findChild<QCheckBox*>("switch-on");
    ASSERT_TRUE(off && on);
    // The window gives its first switch the focus: take it elsewhere first.
    window.findChild<QCheckBox*>("debug-logging")->setFocus(Qt::MouseFocusReason);
    process_a_while();
    // The reference, taken without focus. Both later comparisons use it, so only the focus may
    // differ between the pictures.
    const QImage off_picture = off->grab().toImage();
    // The knob sits at the left while off and at the right while on, whatever the colours.
    EXPECT_LT(edges_across(off_picture), 0.47) << (dark ? "dark" : "light");
    // A knob in the middle would give about 0.5 and fail both limits.
    EXPECT_GT(edges_across(on->grab().toImage()), 0.53) << (dark ? "dark" : "light");

    // Reached by keyboard, the focus shows; by the mouse, it does not.
    off->setFocus(Qt::TabFocusReason);
    process_a_while();
    ASSERT_TRUE(off->hasFocus());
    EXPECT_NE(off->grab().toImage(), off_picture);
    // Also takes the focus away from the first switch: a widget that already has it gets no new
    // focus event, so the mouse reason below would go unnoticed.
    window.findChild<QCheckBox*>("telemetry")->setFocus(Qt::TabFocusReason);
    process_a_while();
    // One picture per theme, for people to look at; the test checks only that it was saved.
    const auto shot = dir / (dark ? "switches-dark.png" : "switches-light.png");
    ASSERT_TRUE(window.grab().save(QString::fromStdString(shot.string())));
    off->setFocus(Qt::MouseFocusReason);
    process_a_while();
    EXPECT_EQ(off->grab().toImage(), off_picture);
  }
}

// Its column is 120 wide, too little for any of its texts on one line. The first has markup in it,
// which must be shown as written.
struct Narrow {
  Element render(ViewContext<Narrow>&) const {
    return column({text("<b>9f3b2c01</b> · Firmware 1.14.2-beta.3").with_id("facts"),
                   text("A text that wraps takes the lines it needs").with_id("wraps").with_wrap(),
                   button("install", "Install 1.10.0-beta.12"), stretch()})
        .with_width(120);
  }
};

// The tooltip a widget shows when asked, or none.
QString tooltip_of(QWidget* w) {
  QToolTip::hideText();
  // Stands in for the mouse resting just inside the widget. sendEvent delivers it at once, so the
  // result can be read right after.
  QHelpEvent ask(QEvent::ToolTip, QPoint(4, 4), w->mapToGlobal(QPoint(4, 4)));
  QApplication::sendEvent(w, &ask);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(RendererTest, AOneLineTextOrAButtonGivenLessRoomElidesAndShowsItAllInItsTooltip) {
  MainWindow window(app);
  window.model().set_root(app.new_entity(Narrow{}));
  window.resize(320, 240);
  window.render_now();
  window.show();
  process_a_while();
  auto* facts = window.findChild<QLabel*>("facts");
  auto* wraps = window.findChild<QLabel*>("wraps");
  auto* install = window.findChild<QPushButton*>("install");
  ASSERT_TRUE(facts && wraps && install);
  // Neither reaches past its column; their texts stay whole.
  for (QWidget* w : {static_cast<QWidget*>(facts), static_cast<QWidget*>(install)}) {
    EXPECT_LE(w->width(), 120);
    // Narrower than it would like to be, so the text really does not fit and the tooltip is
    // needed.
    EXPECT_LT(w->width(), w->sizeHint().width());
  }
  EXPECT_EQ(facts->text(), "<b>9f3b2c01</b> · Firmware 1.14.2-beta.3");
  EXPECT_EQ(install->text(), "Install 1.10.0-beta.12");
  // The whole text in the tooltip, as written: the markup in it is escaped.
  const QString tip = tooltip_of(facts);
  EXPECT_TRUE(tip.contains("Firmware 1.14.2-beta.3")) << tip.toStdString();
  // Tooltips can show rich text: unescaped, the <b> would vanish and the digits turn bold.
  EXPECT_TRUE(tip.contains("&lt;b&gt;9f3b2c01&lt;/b&gt;")) << tip.toStdString();
  EXPECT_TRUE(tooltip_of(install).contains("Install 1.10.0-beta.12"));
  // A wrapping text is never elided: it is as tall as its lines.
  EXPECT_GE(wraps->height(), wraps->heightForWidth(wraps->width()));
  // Taller than one line, so the text did wrap.
  EXPECT_GT(wraps->height(), wraps->fontMetrics().height());
  QToolTip::hideText();
}

}  // namespace
}  // namespace marrowby_vi_gui::qt

#include "renderer_test.moc"
