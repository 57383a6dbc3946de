#include "marrowby_vi_gui/ui/release_notes.hpp"

#include <platform/log/testing/capture.hpp>

#include <gtest/gtest.h>

namespace marrowby_vi_gui::ui {
namespace {

class ReleaseNotes : public ::testing::Test {
 protected:
  ReleaseNotes() {
    app.set_link_opener([this](const std::string& url) { opened.push_back(url); });
  }
  QueueUiLoop loop;
  App app{loop};
  Window window{app};
  std::vector<std::string> opened;

  const ReleaseNotesContent app_notes{"Marrowby Vehicle Interface 0.6.0", "## New\n\n- faster",
                                      ReleaseNotesLink{"https://example.com/setup.msi", "Download"}};
};

TEST_F(ReleaseNotes, TheDialogShowsTheNotesAndLaterClosesWithoutOpening) {
  open_release_notes(app_notes, window);
  auto d = window.render_dialog();
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(contains_text(*d, "Marrowby Vehicle Interface 0.6.0"));
  const Element* body = find_by_id(*d, "release-notes");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->max_height, 300);
  EXPECT_TRUE(body->scroll);
  EXPECT_EQ(find_by_id(*body, "release-notes-text")->text, "## New\n\n- faster");
  EXPECT_EQ(find_by_id(*d, "release-notes-link")->text, "Download");
  find_by_id(*d, "release-notes-later")->on_click();
  EXPECT_FALSE(window.render_dialog().has_value());
  EXPECT_TRUE(opened.empty());
}

TEST_F(ReleaseNotes, DownloadOpensTheLinkAndCloses) {
  open_release_notes(app_notes, window);
  find_by_id(*window.render_dialog(), "release-notes-link")->on_click();
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/setup.msi"});
  EXPECT_FALSE(window.render_dialog().has_value());
}

TEST_F(ReleaseNotes, WithoutNotesTheLinkOpensAtOnce) {
  auto content = app_notes;
  content.notes.reset();
  open_release_notes(content, window);
  EXPECT_FALSE(window.render_dialog().has_value());
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/setup.msi"});
}

TEST_F(ReleaseNotes, ALinkThatIsNotHttpsIsNeverOpened) {
  platform::log::testing::ScopedCapture cap;
  for (std::string url : {"http://example.com/setup.msi", "file:///C:/Windows/System32/cmd.exe", ""}) {
    auto content = app_notes;
    content.link->url = url;
    open_release_notes(content, window);
    find_by_id(*window.render_dialog(), "release-notes-link")->on_click();
    content.notes.reset();
    open_release_notes(content, window);
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(cap->count("Did not open a link that is not an https address"), 6u);
  // Each refusal is told to the user.
  const auto& notes = window.state().read().notifications;
  ASSERT_EQ(notes.size(), 6u);
  for (const auto& n : notes) {
    EXPECT_EQ(n.level, NotificationLevel::Warning);
    EXPECT_EQ(n.text, "The link was not opened, as it is not an https address.");
  }
}

TEST_F(ReleaseNotes, WhatsNewOpensTheDialogWithoutALinkAndItStillCloses) {
  auto b = show_release_notes("firmware-notes", "Firmware 1.4.0", "Faster writes", window);
  EXPECT_EQ(b.id, "firmware-notes");
  EXPECT_EQ(b.text, "What's New");
  b.on_click();
  auto d = window.render_dialog();
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(contains_text(*d, "Firmware 1.4.0"));
  EXPECT_EQ(find_by_id(*d, "release-notes-text")->text, "Faster writes");
  EXPECT_EQ(find_by_id(*d, "release-notes-link"), nullptr);
  EXPECT_EQ(find_by_id(*d, "release-notes-later"), nullptr);
  find_by_id(*d, "dialog-close")->on_click();
  EXPECT_FALSE(window.render_dialog().has_value());
}

}  // namespace
}  // namespace marrowby_vi_gui::ui
