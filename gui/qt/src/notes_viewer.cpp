#include "marrowby_vi_gui/qt/notes_viewer.hpp"

#include "marrowby_vi_gui/qt/shown_text.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QThreadPool>

#include <utility>
#include <vector>

namespace marrowby_vi_gui::qt {
namespace {

// GitHub's Markdown, with raw HTML shown as the text it is.
constexpr auto kNotesDialect =
    QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);

// Both the viewer and its document refuse resources: a document whose viewer gives nothing would
// still read local files itself.
class NotesDocument final : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// A Markdown link's title becomes its tooltip, which Qt shows as rich text when it looks like
// markup (and rich text loads the images it names): every title is made one Qt shows as written.
void plain_titles(QTextDocument& doc) {
  struct Span {
    int position;
    int length;
    QTextCharFormat format;
  };
  std::vector<Span> spans;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      QTextCharFormat format = f.charFormat();
      const QString tip = format.toolTip();
      if (tip.isEmpty()) continue;
      const QString plain = plain_tooltip(tip);
      if (plain == tip) continue;
      format.setToolTip(plain);
      spans.push_back({f.position(), f.length(), format});
    }
  }
  QTextCursor c(&doc);
  for (const auto& s : spans) {
    c.setPosition(s.position);
    c.setPosition(s.position + s.length, QTextCursor::KeepAnchor);
    c.setCharFormat(s.format);
  }
}

}  // namespace

std::unique_ptr<QTextDocument> parse_notes(const QString& markdown, const QFont& font) {
  auto doc = std::make_unique<NotesDocument>();
  doc->setUndoRedoEnabled(false);
  doc->setDefaultFont(font);
  {
    // Inside one edit block the parse's cursor lays nothing out; outside it each insertion lays
    // out its paragraph again (a long paragraph costs the square of its length).
    QTextCursor edit(doc.get());
    edit.beginEditBlock();
    doc->setMarkdown(markdown, kNotesDialect);
    plain_titles(*doc);
    edit.endEditBlock();
  }
  return doc;
}

NotesViewer::NotesViewer(QWidget* parent)
    : QTextBrowser(parent), wanted_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  setDocument(new NotesDocument(this));
}

NotesViewer::~NotesViewer() { wanted_->store(0); }

QVariant NotesViewer::loadResource(int, const QUrl&) { return {}; }

void NotesViewer::show_notes(const QString& markdown) {
  notes_ = markdown;
  const std::uint64_t generation = ++asked_;
  wanted_->store(generation);
  // The font goes as a description: a QFont shares its resolved engines with its copies.
  auto job = [markdown, font = font().toString(), generation, wanted = wanted_,
              viewer = QPointer<NotesViewer>(this), ui = QCoreApplication::instance()]() mutable {
    if (wanted->load() != generation) return;  // replaced before it started
    QFont f;
    f.fromString(font);
    auto doc = parse_notes(markdown, f);
    if (wanted->load() != generation) return;  // freed here, in the thread it lives in
    // Handed to the UI thread whole; a call that never runs frees it there with itself.
    doc->moveToThread(ui->thread());
    auto handed = std::make_shared<std::unique_ptr<QTextDocument>>(std::move(doc));
    QMetaObject::invokeMethod(
        ui,
        [viewer = std::move(viewer), handed, generation] {
          if (viewer) viewer->take(std::move(*handed), generation);
        },
        Qt::QueuedConnection);
  };
  QThreadPool::globalInstance()->start(std::move(job));
}

void NotesViewer::take(std::unique_ptr<QTextDocument> doc, std::uint64_t generation) {
  if (generation != asked_) return;  // a newer text is on its way
  QTextDocument* old = document();
  QTextDocument* next = doc.release();
  next->setParent(this);
  if (next->defaultFont() != font()) next->setDefaultFont(font());
  setDocument(next);
  if (old && old != next && old->parent() == this) delete old;
  shown_ = generation;
  Q_EMIT notesShown();
}

}  // namespace marrowby_vi_gui::qt
