// Text from outside (release notes, versions, names) in the real window: shown as written, never
// taken as markup that loads files nor as a keyboard shortcut, and notes parsed away from the
// window's thread.
#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/notes_viewer.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/qt/testing/event_loop.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>
#include <testkit/temp_dir.hpp>

#ifdef __linux__
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Failures print the texts, not their bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace marrowby_vi_gui::qt {
namespace {

using namespace ui;
using testing::process_until;
namespace fs = std::filesystem;

// A view that shows whatever tree the test gives it.
struct Shown {
  Element tree;
  Element render(ViewContext<Shown>&) const { return tree; }
};

class OutsideTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.model().set_root(view);
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void show(Element tree) {
    view.update([&](Shown& s, Context<Shown>& cx) {
      s.tree = std::move(tree);
      cx.notify();
    });
    window.render_now();
  }
  QTextBrowser* viewer() { return window.findChild<QTextBrowser*>("release-notes-text"); }
  // Shows `notes` in the viewer and waits until they are shown.
  QTextBrowser* show_notes(const std::string& notes) {
    show(column({markdown("release-notes-text", notes)}));
    auto* v = viewer();
    if (v && !process_until([&] { return shown_all(v); }, 30000)) return nullptr;
    return v;
  }
  static bool shown_all(QTextBrowser* v) {
    auto* n = qobject_cast<NotesViewer*>(v);
    return !n || n->notes_shown();
  }

  QtUiLoop loop{qApp};
  App app{loop};
  MainWindow window{app};
  Entity<Shown> view = app.new_entity(Shown{});
};

// --- A title or tooltip that names a file reads nothing, hover included ---

#ifdef __linux__
// The folder is watched with inotify and holds a FIFO: Linux only.
// A folder of its own; reports every open of a file in it, and holds a FIFO no one writes to.
class WatchedFolder {
 public:
  WatchedFolder() {
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::red);
    img.save(QString::fromStdString((dir_.path() / "secret.png").string()));
    ::mkfifo((dir_.path() / "fifo.png").c_str(), 0600);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, dir_.path().c_str(), IN_OPEN | IN_ACCESS);
  }
  ~WatchedFolder() { ::close(fd_); }
  std::string url(const char* name) const { return "file://" + (dir_.path() / name).string(); }
  fs::path path(const char* name) const { return dir_.path() / name; }
  // The names opened or read since the watch began; events queue, so none passes unseen.
  std::vector<std::string> touched() const {
    std::vector<std::string> names;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n;) {
        auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
        if (ev->len > 0) names.emplace_back(ev->name);
        i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return names;
  }

 private:
  testkit::TempDir dir_{"outside"};
  int fd_ = -1;
};

// Ends a hang on a FIFO: past the ceiling, a writer opens it (which lets a blocked reader go on)
// and the hang is recorded, so a test that would hang fails instead.
class FifoWatchdog {
 public:
  FifoWatchdog(fs::path fifo, std::chrono::seconds ceiling) : thread_([this, fifo, ceiling] {
    std::unique_lock lock(m_);
    if (cv_.wait_for(lock, ceiling, [&] { return done_; })) return;
    while (!done_) {
      // Succeeds only while a reader has the FIFO open.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        fired_ = true;
        ::close(fd);
      }
      cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return done_; });
    }
  }) {}
  // Stops the watch; true when it had to free a blocked reader.
  bool stop() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    return fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};


// The text the shown tooltip reads.
QString shown_tooltip() {
  for (auto* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != "qtooltip_label" || !w->isVisible()) continue;
    auto* label = static_cast<QLabel*>(w);
    if (auto* doc = label->findChild<QTextDocument*>()) return doc->toPlainText();
    return label->text();
  }
  return {};
}

// Hovers `pos` of `target` as the pointer resting there does.
void hover(QWidget* target, QPoint pos) {
  QHelpEvent ev(QEvent::ToolTip, pos, target->mapToGlobal(pos));
  QApplication::sendEvent(target, &ev);
}

struct HoverCase {
  const char* name;
  bool in_notes;     // a link's title in the notes, or an element's tooltip
  const char* file;  // what the title's image names
};

void PrintTo(const HoverCase& c, std::ostream* os) { *os << c.name; }

class HoverTest : public OutsideTextTest, public ::testing::WithParamInterface<HoverCase> {};

TEST_P(HoverTest, ATitleNamingAFileShowsAsWrittenAndReadsNothing) {
  const auto& c = GetParam();
  WatchedFolder folder;
  const std::string title = "<img src='" + folder.url(c.file) + "'>";
  QWidget* target = nullptr;
  QPoint at;
  if (c.in_notes) {
    auto* v = show_notes("See [the release page](https://example.com/notes \"" + title + "\").");
    ASSERT_NE(v, nullptr);
    QTextCursor cursor(v->document());
    cursor.setPosition(static_cast<int>(std::string_view("See the rel").size()));
    target = v->viewport();
    at = v->cursorRect(cursor).center();
  } else {
    show(column({button("install-driver", "Install 2.0").with_tooltip(title)}));
    target = window.findChild<QPushButton*>("install-driver");
    ASSERT_NE(target, nullptr);
    at = target->rect().center();
  }

  FifoWatchdog watchdog(folder.path("fifo.png"), std::chrono::seconds(20));
  hover(target, at);
  const QString shown = shown_tooltip();
  QToolTip::hideText();
  EXPECT_FALSE(watchdog.stop()) << "the tooltip opened the FIFO and blocked the window's thread";
  EXPECT_EQ(shown, QString::fromStdString(title));
  EXPECT_EQ(folder.touched(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, HoverTest,
                         ::testing::Values(HoverCase{"NotesLinkTitlePng", true, "secret.png"},
                                           HoverCase{"NotesLinkTitleFifo", true, "fifo.png"},
                                           HoverCase{"ElementTooltipPng", false, "secret.png"},
                                           HoverCase{"ElementTooltipFifo", false, "fifo.png"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Plain tooltips stay as they are: Qt shows them as plain text already.
TEST_F(OutsideTextTest, APlainTooltipIsKeptAsItIs) {
  show(column({button("identify", "Identify").with_tooltip("Flash its lights, to tell which vehicle interface this is")}));
  EXPECT_EQ(window.findChild<QPushButton*>("identify")->toolTip(),
            "Flash its lights, to tell which vehicle interface this is");
}

// --- Notes are Markdown without HTML: raw HTML shows as text, and nothing after it is lost ---

TEST_F(OutsideTextTest, RawHtmlInNotesShowsAsTextAndHidesNothing) {
  struct Case {
    const char* notes;
    const char* shown;
  };
  const Case cases[] = {
      {"Before\n\n<div>\nblock\n</div>\n\nAfter the block", "Before\n<div> block </div>\nAfter the block"},
      {"One<br>two\n\nThree", "One<br>two\nThree"},
      {"A <span title=\"x\">span</span> here\n\n- and a list", "A <span title=\"x\">span</span> here\nand a list"},
      {"<img src=\"file:///etc/hostname\"> is text", "<img src=\"file:///etc/hostname\"> is text"},
      {"<!-- a comment -->\n\nStill here", "<!-- a comment -->\nStill here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notes);
    auto* v = show_notes(c.notes);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->toPlainText(), QString::fromUtf8(c.shown));
  }
}

// --- Notes are parsed away from the shown viewer and handed over whole ---

std::string list_of(int items) {
  std::string s;
  for (int i = 0; i < items; ++i) s += "- item " + std::to_string(i) + "\n";
  return s;
}

TEST_F(OutsideTextTest, NotesAreParsedAwayFromTheShownViewerAndHandedOverWhole) {
  auto* v = show_notes("Earlier notes");
  ASSERT_NE(v, nullptr);
  QPointer<QTextDocument> earlier = v->document();
  int changes = 0;
  QObject::connect(v, &QTextEdit::textChanged, [&] { ++changes; });

  const std::string notes = list_of(400);
  show(column({markdown("release-notes-text", notes)}));
  // The render only asked: the window's thread has not parsed anything.
  EXPECT_EQ(viewer(), v);
  EXPECT_EQ(v->toPlainText(), "Earlier notes");

  ASSERT_TRUE(process_until([&] { return shown_all(v); }, 30000));
  EXPECT_TRUE(v->toPlainText().startsWith("item 0\nitem 1\n"));
  EXPECT_EQ(v->document()->blockCount(), 400);
  // One change: the finished document, not one per inserted item into a laid-out one.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(v->document()->thread(), qApp->thread());
  EXPECT_EQ(v->document()->parent(), v);
  EXPECT_TRUE(earlier.isNull());  // the document it replaced is freed
}

TEST_F(OutsideTextTest, ANewerTextReplacesOneStillBeingParsed) {
  show(column({markdown("release-notes-text", list_of(300))}));
  auto* v = qobject_cast<NotesViewer*>(viewer());
  ASSERT_NE(v, nullptr);
  QStringList shown;
  QObject::connect(v, &NotesViewer::notesShown, [&] { shown << v->toPlainText(); });
  show(column({markdown("release-notes-text", "The newer notes")}));
  ASSERT_TRUE(process_until([&] { return v->notes_shown(); }, 30000));
  // The first text's parse may still end; it is dropped, never shown after the newer one.
  testing::process_a_while();
  EXPECT_EQ(shown, QStringList{"The newer notes"});
}

TEST_F(OutsideTextTest, AViewerGoneBeforeItsNotesAreParsedTakesNothing) {
  show(column({markdown("release-notes-text", list_of(300))}));
  QPointer<QTextBrowser> v = viewer();
  ASSERT_FALSE(v.isNull());
  show(column({text("No notes").with_id("plain")}));
  EXPECT_TRUE(v.isNull());
  // Another viewer asks for the same text and gets its own document once the first parse ended.
  auto* again = show_notes(list_of(300));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->document()->blockCount(), 300);
}

// --- Texts of buttons, links, switches, radios and group titles make no mnemonic ---

struct MnemonicCase {
  const char* name;
  Kind kind;
  const char* text;  // as the record gives it
  Qt::Key key;       // the key Qt would take from it
  const char* object;
};

void PrintTo(const MnemonicCase& c, std::ostream* os) { *os << c.name; }

class MnemonicTest : public OutsideTextTest, public ::testing::WithParamInterface<MnemonicCase> {};

TEST_P(MnemonicTest, ATextIsShownAsWrittenAndMakesNoShortcut) {
  const auto& c = GetParam();
  const std::string t = c.text;
  Element e;
  switch (c.kind) {
    case Kind::Button: e = button("install-driver", t); break;
    case Kind::Link: e = link("site", t, "https://example.com"); break;
    case Kind::Switch: e = switch_toggle("telemetry", t, false, {}); break;
    case Kind::RadioGroup: e = radio_group("update-channel", {"Stable", t}, 0, {}); break;
    default: e = titled_group("storage", t, {button("inside", "Inside")}); break;
  }
  show(column({button("first", "First"), std::move(e)}));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* first = window.findChild<QPushButton*>("first");
  first->setFocus();
  ASSERT_TRUE(process_until([&] { return first->hasFocus(); }));

  auto* w = window.findChild<QWidget*>(c.object);
  ASSERT_NE(w, nullptr);
  // A widget put in a shown layout shows at the next turn; only then may a shortcut reach it.
  ASSERT_TRUE(process_until([&] { return w->isVisible(); }));
  auto* a11y = QAccessible::queryAccessibleInterface(w);
  ASSERT_NE(a11y, nullptr);
  EXPECT_EQ(a11y->text(QAccessible::Name), QString::fromUtf8(c.text));  // the "&" drawn, as written

  // Alt and the letter after "&": a shortcut would press the button or move the focus now.
  QTest::keyClick(&window, c.key, Qt::AltModifier);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    EXPECT_FALSE(b->isDown());
  }
  EXPECT_TRUE(first->hasFocus());
}

INSTANTIATE_TEST_SUITE_P(
    , MnemonicTest,
    ::testing::Values(MnemonicCase{"Button", Kind::Button, "Install 2.0 &Now", Qt::Key_N, "install-driver"},
                      MnemonicCase{"Link", Kind::Link, "Update to 9.9.9 &Quit", Qt::Key_Q, "site"},
                      MnemonicCase{"Switch", Kind::Switch, "Debug &logging", Qt::Key_L, "telemetry"},
                      MnemonicCase{"Radio", Kind::RadioGroup, "R&D builds", Qt::Key_D, "update-channel-1"},
                      MnemonicCase{"GroupTitle", Kind::Group, "Storage &Erase", Qt::Key_E, "storage"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marrowby_vi_gui::qt
