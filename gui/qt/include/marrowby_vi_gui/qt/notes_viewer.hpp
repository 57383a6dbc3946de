#pragma once
// The Markdown viewer of release notes. Notes come from outside (a firmware manifest, the app or
// driver record) and may be as large as a record: they are parsed on a thread of their own into a
// document no widget shows, and the finished document is handed to the viewer whole. Laid out
// while shown, each insertion of the parse would lay the document out again on the UI thread.
//
// Notes are Markdown without HTML (raw HTML shows as text). The viewer follows no link by itself
// and loads nothing a document names (no local file, no remote address, no resource of the app);
// a link's title, Qt's tooltip of it, is shown as plain text.
#include <QTextBrowser>
#include <QTextDocument>

#include <atomic>
#include <cstdint>
#include <memory>

namespace marrowby_vi_gui::qt {

class NotesViewer final : public QTextBrowser {
  Q_OBJECT
 public:
  explicit NotesViewer(QWidget* parent = nullptr);
  ~NotesViewer() override;

  // Shows `markdown` once it is parsed; until then the viewer shows what it showed before. A
  // newer text replaces one still being parsed, whose document is dropped.
  void show_notes(const QString& markdown);
  // The text last asked for, and whether the document shown is that text's.
  const QString& notes() const { return notes_; }
  bool notes_shown() const { return shown_ == asked_; }

  QVariant loadResource(int type, const QUrl& name) override;

 Q_SIGNALS:
  // The document of notes() is shown.
  void notesShown();

 private:
  void take(std::unique_ptr<QTextDocument> doc, std::uint64_t generation);

  QString notes_;
  std::uint64_t asked_ = 0;
  std::uint64_t shown_ = 0;
  // The generation the viewer still wants, read by the parses (0 once the viewer is gone).
  std::shared_ptr<std::atomic<std::uint64_t>> wanted_;
};

// Parses `markdown` into a new document without a parent, in the thread that calls it, with
// `font` as its default font; the document loads no resource. Any thread may call it.
std::unique_ptr<QTextDocument> parse_notes(const QString& markdown, const QFont& font);

}  // namespace marrowby_vi_gui::qt
