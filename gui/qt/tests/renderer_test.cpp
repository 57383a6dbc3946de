#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/qt/renderer.hpp"
#include "marrowby_vi_gui/qt/testing/event_loop.hpp"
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

#include <gtest/gtest.h>

#include <filesystem>

namespace marrowby_vi_gui::qt {
namespace {

using namespace ui;

using testing::process_a_while;
using testing::process_until;

struct Form {
  std::string status = "Idle";
  bool advanced = false;  // a different structure
  int clicks = 0;
  int channel = 0;
  bool usage = true;
  Entity<TextInputState> name;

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
                      f.channel = i;
                      c.notify();
                    })),
        switch_toggle("telemetry", "Send usage data", usage, cx.listener<bool>([](Form& f, Context<Form>& c, bool on) {
                        f.usage = on;
                        c.notify();
                      })),
        progress_bar("progress", 0.25),
        markdown("notes", "# Title\n\nSome *text*."),
    });
    if (advanced) {
      // The first child changes kind: the widget in its place is replaced.
      body.children[0] = titled_group("status", "Status", {text(status)});
    }
    return std::move(body).with_id("form");
  }
};

class RendererTest : public ::testing::Test {
 protected:
  QtUiLoop loop{qApp};
  App app{loop};
};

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
  EXPECT_EQ(window.findChild<QProgressBar*>("progress")->value(), 250);
  EXPECT_TRUE(window.findChild<QTextBrowser*>("notes")->toPlainText().contains("Title"));
  const auto created = window.root_host()->widgets_created();

  form.update([](Form& f, Context<Form>& cx) {
    f.status = "Downloading";
    cx.notify();
  });
  ASSERT_TRUE(process_until([&] { return status->text() == "Downloading"; }));
  EXPECT_EQ(window.findChild<QLabel*>("status"), status);  // the same widget, patched
  EXPECT_EQ(window.root_host()->widgets_created(), created);
}

TEST_F(RendererTest, ChangedStructureReplacesTheWidget) {
  MainWindow window(app);
  auto form = app.new_entity(Form{.name = app.new_entity(TextInputState{})});
  window.model().set_root(form);
  window.render_now();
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
  process_a_while();
  EXPECT_FALSE(window.findChild<QCheckBox*>("telemetry")->isChecked());
  EXPECT_TRUE(window.findChild<QRadioButton*>("update-channel-2")->isChecked());
}

TEST_F(RendererTest, TextInputKeepsFocusAndTypedTextAcrossRenders) {
  MainWindow window(app);
  auto input = app.new_entity(TextInputState{.text = "", .placeholder = "Name"});
  auto form = app.new_entity(Form{.name = input});
  window.model().set_root(form);
  window.render_now();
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
    ASSERT_TRUE(process_until([&] { return window.findChild<QLabel*>("status")->text() == QString("Step %1").arg(i); }));
  }
  EXPECT_EQ(window.findChild<QLineEdit*>("name"), edit);
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->text(), "abc");
  EXPECT_EQ(edit->cursorPosition(), 3);
  QTest::keyClicks(edit, "d");
  ASSERT_TRUE(process_until([&] { return input.read().text == "abcd"; }));

  // Even when a structure change recreates the input, its model gives back text and focus.
  auto other = app.new_entity(TextInputState{});
  form.update([&](Form& f, Context<Form>& cx) {
    f.name = other;  // a different input in the same place...
    cx.notify();
  });
  process_a_while();
  form.update([&](Form& f, Context<Form>& cx) {
    f.name = input;  // ...and back
    f.advanced = true;
    cx.notify();
  });
  process_a_while();
  auto* again = window.findChild<QLineEdit*>("name");
  EXPECT_EQ(again->text(), "abcd");
}

TEST_F(RendererTest, ManyNotifiesInOneTurnRenderOnce) {
  MainWindow window(app);
  auto form = app.new_entity(Form{.name = app.new_entity(TextInputState{})});
  window.model().set_root(form);
  window.render_now();
  process_a_while();
  const auto before = window.renders();
  for (int i = 0; i < 50; ++i) {
    form.update([i](Form& f, Context<Form>& cx) {
      f.status = std::to_string(i);
      cx.notify();
    });
  }
  ASSERT_TRUE(process_until([&] { return window.findChild<QLabel*>("status")->text() == "49"; }));
  process_a_while();
  EXPECT_EQ(window.renders(), before + 1);
}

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
  EXPECT_EQ(host->widgets_changed(), changed + 1);
  EXPECT_EQ(host->widgets_created(), created);
}

// Catches what would go to the system's browser.
class UrlCatcher final : public QObject {
  Q_OBJECT
 public:
  UrlCatcher() {
    for (const char* s : {"https", "file", "http"}) QDesktopServices::setUrlHandler(s, this, "open");
  }
  ~UrlCatcher() override {
    for (const char* s : {"https", "file", "http"}) QDesktopServices::unsetUrlHandler(s);
  }
  QStringList opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened << url.toString(); }
};

struct Notes {
  std::string source;
  Element render(ViewContext<Notes>&) const { return column({markdown("release-notes-text", source)}); }
};

TEST_F(RendererTest, TheNotesViewerLoadsNoResourceAndFollowsOnlySafeLinks) {
  testkit::TempDir dir("notes");
  const auto png = dir / "secret.png";
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString(png.string())));
  const QUrl file_url = QUrl::fromLocalFile(QString::fromStdString(png.string()));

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
  (void)viewer->grab();  // lays out and paints the document, images included
  EXPECT_FALSE(viewer->document()->resource(QTextDocument::ImageResource, file_url).isValid());
  EXPECT_FALSE(viewer->document()->resource(QTextDocument::ImageResource, QUrl("qrc:/assets/icons/usb.svg")).isValid());

  for (const char* href : {"https://example.com/notes", "file:///etc/passwd", "http://example.com"}) {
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
  ElementHost::prepare_artwork(tree);
  ElementHost ahead;
  ahead.render(tree);
  ElementHost then;
  then.render(tree);
  auto pixels = [](const ElementHost& host) {
    auto* label = host.findChild<QLabel*>("logo");
    return label ? label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage();
  };
  ASSERT_EQ(pixels(ahead).size(), QSize(21, 14));
  EXPECT_EQ(pixels(ahead), pixels(then));
}

TEST_F(RendererTest, HostsNotificationsAndADialog) {
  MainWindow window(app);
  auto form = app.new_entity(Form{.name = app.new_entity(TextInputState{})});
  window.model().set_root(form);
  window.resize(760, 560);
  window.render_now();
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
  EXPECT_TRUE(window.findChild<QWidget*>("dialog-overlay")->isVisibleTo(&window));
  window.findChild<QPushButton*>("release-notes-later")->click();
  ASSERT_TRUE(process_until([&] { return !window.findChild<QWidget*>("dialog-overlay")->isVisibleTo(&window); }));
}

}  // namespace
}  // namespace marrowby_vi_gui::qt

#include "renderer_test.moc"
