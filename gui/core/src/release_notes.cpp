/*
 * Shows release notes in a window's dialog, or goes straight to their link when there is no text
 * to show. Both the dialog and the button that opens it keep a plain pointer to the Window, so the
 * Window must outlive the elements built here.
 */
#include "marrowby_vi_gui/ui/release_notes.hpp"

namespace marrowby_vi_gui::ui {

namespace {
constexpr int kNotesMaxHeight = 300;
}

Element release_notes_text(std::string notes) { return markdown("release-notes-text", std::move(notes)); }

Dialog release_notes_dialog(const ReleaseNotesContent& content, Window& window) {
  Dialog d;
  d.id = "release-notes-dialog";
  d.title = content.title;
  d.body = column({release_notes_text(content.notes.value_or(""))})
               .with_id("release-notes")
               .with_max_height(kNotesMaxHeight)
               .with_scroll();
  // Without a link the dialog gets no buttons of its own and relies on the close button that
  // Window::render_dialog() adds to the title.
  if (content.link) {
    Window* w = &window;
    d.buttons.push_back(button("release-notes-later", "Later", [w] { w->close_dialog(); }));
    d.buttons.push_back(button("release-notes-link", content.link->label, [w, url = content.link->url] {
                          w->app().open_link(url);
                          w->close_dialog();
                        }).with_style(ButtonStyle::Primary));
  }
  return d;
}

void open_release_notes(const ReleaseNotesContent& content, Window& window) {
  // Absent notes differ from empty ones: an empty string still opens the dialog. With neither
  // notes nor link, nothing happens.
  if (!content.notes) {
    if (content.link) window.app().open_link(content.link->url);
    return;
  }
  window.open_dialog(release_notes_dialog(content, window));
}

Element show_release_notes(std::string id, std::string title, std::string body, Window& window) {
  Window* w = &window;
  return button(std::move(id), "What's New",
                [w, content = ReleaseNotesContent{std::move(title), std::move(body), std::nullopt}] {
                  open_release_notes(content, *w);
                })
      .with_style(ButtonStyle::Ghost);
}

}  // namespace marrowby_vi_gui::ui
