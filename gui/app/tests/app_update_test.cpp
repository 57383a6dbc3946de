/*
 * Checks the look-up for a newer app and the notice that shows its result. The AppUpdateCheck
 * tests publish a record on a local HTTPS server, fetch it on the runtime's threads and let a UI
 * task put the outcome into an AppUpdate entity, which moves on only while the UI loop is drained.
 * They then read the entity, the rendered button and the captured log. The AppDownload tests need
 * no server: they hand a release straight to the download choice and to the notice, and follow the
 * clicks.
 */
#include "marrowby_vi_gui/app_update.hpp"

#include <platform/log/testing/capture.hpp>
#include <platform/runtime/runtime.hpp>
#include <testkit/https_server.hpp>

#include <gtest/gtest.h>

namespace marrowby_vi_gui::app_update {
namespace {

namespace rt = platform::runtime;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;

std::string app_record(std::string_view version, bool notes = true) {
  std::string r = R"({"schemaVersion": 1, "version": ")" + std::string(version) + R"(", "releasedAt": "2026-12-01",)";
  // The raw string keeps each \n as two characters, which JSON reads as an escape. An ordinary
  // literal would put real line breaks inside the JSON string, and JSON forbids those.
  if (notes) r += R"( "releaseNotes": "## New\n\n- Faster updates",)";
  r += R"( "downloads": {
    "macos": {"href": "https://dl.example.com/mvi.dmg", "sha256": "00"},
    "windows-x64": {"href": "https://dl.example.com/mvi.exe", "sha256": "00"},
    "windows-x64-msi": {"href": "https://dl.example.com/mvi.msi", "sha256": "00"},
    "linux-x64": {"href": "https://dl.example.com/mvi.tar.gz", "sha256": "00"}}})";
  return r;
}

class AppUpdateCheck : public ::testing::Test {
 protected:
  // Runs the one look-up of a start against the fixture server and waits for the check to end.
  ui::Entity<AppUpdate> check(std::string_view base) {
    // The check gets only a weak handle, so this strong one has to live until the task has ended;
    // returning it lets the caller read the result.
    auto notice = app.new_entity(AppUpdate{});
    auto fetch = marrowby_vi_releases::fetch_release_record(http, app_release_url(base),
                                                            marrowby_vi_releases::read_app_release);
    auto lookup = runtime->spawn(std::move(fetch));
    auto task = ui::spawn_ui_task(app, check_for_newer_app(notice.downgrade(), std::move(lookup)));
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(loop.drain_until([&] { return task.is_finished(); }));
    return notice;
  }

  // Members are destroyed in reverse order, so the runtime goes last, after the client and the
  // server. The CA comes before both of these, as the server is built from it and the client reads
  // its file.
  std::unique_ptr<rt::Runtime> runtime = *rt::Runtime::start({.io_threads = 2, .blocking_threads = 1});
  testkit::TestCa ca;
  testkit::HttpsServer server{ca};
  std::shared_ptr<platform::http::Client> http =
      platform::http::Client::create({.extra_ca_file = ca.ca_file().string()});
  ui::QueueUiLoop loop;
  ui::App app{loop};
  ui::Window window{app};
};

TEST_F(AppUpdateCheck, ANewerVersionIsOfferedAndLogged) {
  struct Case {
    std::string published;
    bool offered;
  };
  // The boundary lies at 0.5.1: that version, 0.5.0 and the earlier 0.5.1-rc.1 are not offered.
  // Build metadata counts as newer here (0.5.1+build.7), a pre-release of a higher version is
  // offered, and so is the two-part 0.6.
  const Case cases[] = {{"0.5.1", false},        {"0.5.0", false},      {"0.6.0-beta.1", true},
                        {"0.5.1+build.7", true}, {"0.6", true},         {"1.0.0", true},
                        {"0.5.1-rc.1", false}};
  for (const auto& c : cases) {
    // A new capture for each case, so the count below covers one look-up and not the sum of those
    // before it.
    ScopedCapture cap;
    server.put("marrowby-vi-app/latest.json", app_record(c.published));
    auto notice = check(server.base_url());
    EXPECT_EQ(notice.read().newer_release.has_value(), c.offered) << c.published;
    EXPECT_EQ(cap->count("Newer app available"), c.offered ? 1u : 0u) << c.published;
    if (c.offered) {
      auto e = *cap->first("Newer app available");
      EXPECT_EQ(e.target, "marrowby_vi_gui::app_update");
      EXPECT_EQ(text_field(e, "version"), c.published);
      ui::ViewContext<AppUpdate> cx(app, notice.downgrade(), window);
      auto tree = notice.read().render(cx);
      EXPECT_EQ(ui::find_by_id(tree, "app-update")->text, "Update to " + c.published);
    }
  }
  // One request for each of the seven cases, as the server keeps counting through the loop; a row
  // added to the table changes this number.
  EXPECT_EQ(server.hits("marrowby-vi-app/latest.json"), 7);
}

TEST_F(AppUpdateCheck, NothingPublishedIsQuietAndAFailureIsAWarning) {
  ScopedCapture cap;
  server.fault("marrowby-vi-app/latest.json", testkit::Fault::NotFound);
  EXPECT_FALSE(check(server.base_url()).read().newer_release);
  // A 404 means that nothing has been published yet, so no captured event is accepted at all, not
  // just no warning.
  EXPECT_TRUE(cap->events().empty()) << cap->dump();

  server.fault("marrowby-vi-app/latest.json", testkit::Fault::ServerError);
  EXPECT_FALSE(check(server.base_url()).read().newer_release);
  ASSERT_EQ(cap->count("Could not check for a newer app"), 1u);
  auto warn = *cap->first("Could not check for a newer app");
  EXPECT_EQ(warn.level, platform::log::Level::Warn);
  EXPECT_NE(text_field(warn, "error"), "<missing>");

  // Without this the warning of the server error would still be counted and the last check would
  // see two.
  cap->clear();
  server.fault("marrowby-vi-app/latest.json", testkit::Fault::None);
  // Well-formed JSON whose version is a number: the download works and the reading fails, which
  // has to end in the same warning as a failed request.
  server.put("marrowby-vi-app/latest.json", R"({"schemaVersion": 1, "version": 7})");
  EXPECT_FALSE(check(server.base_url()).read().newer_release);
  EXPECT_EQ(cap->count("Could not check for a newer app"), 1u);
}

TEST_F(AppUpdateCheck, AResultAfterTheNoticeIsGoneIsDropped) {
  server.put("marrowby-vi-app/latest.json", app_record("0.6.0"));
  // Held in an optional so that the only strong handle can be dropped before the look-up starts.
  // The result then meets a dead handle every time, with no race, and the task still has to
  // finish.
  std::optional<ui::Entity<AppUpdate>> notice = app.new_entity(AppUpdate{});
  auto weak = notice->downgrade();
  notice.reset();
  auto fetch = marrowby_vi_releases::fetch_release_record(http, app_release_url(server.base_url()),
                                                          marrowby_vi_releases::read_app_release);
  auto task = ui::spawn_ui_task(app, check_for_newer_app(weak, runtime->spawn(std::move(fetch))));
  EXPECT_TRUE(loop.drain_until([&] { return task.is_finished(); }));
  EXPECT_FALSE(weak.alive());
}

TEST(AppDownload, TheInstallerWhenRunFromAnInstalledLocation) {
  AppRelease release;
  release.version = "0.6.0";
  release.downloads.windows_x64.href = "https://dl.example.com/mvi.exe";
  release.downloads.windows_x64_msi.href = "https://dl.example.com/mvi.msi";
  struct Case {
    std::optional<std::string> program, program_files, local;
    std::string href;
  };
  // The .msi is expected only where the program folder is exactly the product's folder under
  // program_files, or under Programs in the local folder, with ASCII case ignored. A folder below
  // it (/bin), a download folder or an unknown place gives the .exe.
  const Case cases[] = {
      {"/opt/Programs/Marrowby Vehicle Interface", "/opt/Programs", std::nullopt, "https://dl.example.com/mvi.msi"},
      {"/OPT/programs/marrowby VEHICLE interface", "/opt/Programs", "/home/u/.local/share", "https://dl.example.com/mvi.msi"},
      {"/home/u/.local/share/Programs/Marrowby Vehicle Interface", "/opt/Programs", "/home/u/.local/share",
       "https://dl.example.com/mvi.msi"},
      {"/home/u/Downloads", "/opt/Programs", "/home/u/.local/share", "https://dl.example.com/mvi.exe"},
      {"/opt/Programs/Marrowby Vehicle Interface/bin", "/opt/Programs", std::nullopt, "https://dl.example.com/mvi.exe"},
      {"/opt/Programs/Marrowby Vehicle Interface", std::nullopt, std::nullopt, "https://dl.example.com/mvi.exe"},
      {std::nullopt, "/opt/Programs", "/home/u/.local/share", "https://dl.example.com/mvi.exe"},
      // Only ASCII letters fold: "É" and "é" differ.
      {"/opt/Programs/Marrowby Vehicle Interface \xc3\xa9", "/opt/Programs", std::nullopt, "https://dl.example.com/mvi.exe"},
  };
  for (const auto& c : cases) {
    InstallPlaces places;
    if (c.program) places.program_folder = *c.program;
    if (c.program_files) places.program_files = *c.program_files;
    if (c.local) places.local_app_data = *c.local;
    EXPECT_EQ(choose_app_download(release, places).href, c.href) << c.program.value_or("(none)");
  }
  EXPECT_TRUE(same_path_text("C:\\Program Files\\X", "c:\\PROGRAM FILES\\x"));
  // The two letters differ only in their last byte, 0x89 against 0xa9, which is the same 0x20 that
  // parts ASCII capitals from small letters. Folding bytes without a check for A to Z would make
  // them equal.
  EXPECT_FALSE(same_path_text("/a/\xc3\x89", "/a/\xc3\xa9"));
  EXPECT_FALSE(same_path_text("/a/b", "/a/b/"));
}

TEST(AppDownload, TheNoticeOpensTheNotesOrTheLinkAtOnce) {
  ui::QueueUiLoop loop;
  ui::App app{loop};
  ui::Window window{app};
  std::vector<std::string> opened;
  app.set_link_opener([&](const std::string& url) { opened.push_back(url); });
  AppRelease release;
  release.version = "0.6.0";
  release.releaseNotes = "## New";
  release.downloads.windows_x64.href = "https://dl.example.com/mvi.exe";
  AppUpdate state;
  state.newer_release = release;
  auto notice = app.new_entity(std::move(state));
  ui::ViewContext<AppUpdate> cx(app, notice.downgrade(), window);

  ui::find_by_id(notice.read().render(cx), "app-update")->on_click();
  auto d = window.render_dialog();
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(ui::contains_text(*d, "Marrowby Vehicle Interface 0.6.0"));
  ui::find_by_id(*d, "release-notes-link")->on_click();
  EXPECT_EQ(opened, std::vector<std::string>{"https://dl.example.com/mvi.exe"});

  // Without notes there is nothing to show first, so the click goes straight to the link. The
  // button is rendered again because its click handler belongs to the tree it was found in.
  notice.update([](AppUpdate& u, ui::Context<AppUpdate>&) { u.newer_release->releaseNotes.reset(); });
  ui::find_by_id(notice.read().render(cx), "app-update")->on_click();
  // Also shows that the dialog of the first click is gone, although the test never closed it
  // itself.
  EXPECT_FALSE(window.render_dialog().has_value());
  EXPECT_EQ(opened.size(), 2u);

  // No newer release: the notice is empty.
  notice.update([](AppUpdate& u, ui::Context<AppUpdate>&) { u.newer_release.reset(); });
  auto empty = notice.read().render(cx);
  EXPECT_TRUE(empty.children.empty());
  EXPECT_EQ(ui::find_by_id(empty, "app-update"), nullptr);
}

}  // namespace
}  // namespace marrowby_vi_gui::app_update
