#pragma once
// The one release-notes dialog: the app update notice, the firmware update panel and the driver
// page open it with their own title, notes and (for the app) a download link.
#include "marrowby_vi_gui/ui/window.hpp"

#include <optional>
#include <string>

namespace marrowby_vi_gui::ui {

struct ReleaseNotesLink {
  std::string url;
  std::string label;  // "Download"
};

struct ReleaseNotesContent {
  std::string title;
  std::optional<std::string> notes;  // Markdown
  std::optional<ReleaseNotesLink> link;
};

// The notes as Markdown text ("release-notes-text"). The viewer follows no link by itself and
// loads no image or other resource; a click on a link opens it only when it is safe.
Element release_notes_text(std::string notes);

// "release-notes-dialog" whose body "release-notes" holds the notes in a column at most 300 px high that scrolls, and with a link the
// footer "release-notes-later" ("Later", closes) and "release-notes-link" (opens, then closes).
Dialog release_notes_dialog(const ReleaseNotesContent& content, Window& window);

// Without notes opens the link at once (when there is one); otherwise opens the dialog.
void open_release_notes(const ReleaseNotesContent& content, Window& window);

// A "What's New" button with the given id that opens the dialog with `title` and `body`, and no
// link ("firmware-notes", "driver-notes").
Element show_release_notes(std::string id, std::string title, std::string body, Window& window);

}  // namespace marrowby_vi_gui::ui
