/*
 * Finds out whether a newer app release exists and offers it with the download that fits this
 * installation. The check waits for a look-up started by its caller, stores a newer release in the
 * entity and notifies; rendering then turns the stored release into a button, choosing the
 * download from the program's folder at that point. Until a release is stored, the notice is an
 * empty column.
 */
#include "marrowby_vi_gui/app_update.hpp"

#include "marrowby_vi_gui/app_version.hpp"

#include <marrowby_vi_releases/version.hpp>
#include <platform/log/log.hpp>
#include <platform/os/known_folders.hpp>
#include <platform/os/program.hpp>

#include <fmt/format.h>

namespace marrowby_vi_gui::app_update {
namespace {

constexpr std::string_view kTarget = "marrowby_vi_gui::app_update";
constexpr const char* kAppFolder = "Marrowby Vehicle Interface";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

InstallPlaces InstallPlaces::of_this_program() {
  InstallPlaces p;
  p.program_folder = platform::os::program_folder();
  // An empty variable counts as absent; joined to the app's folder name it would give a relative
  // path.
  if (auto v = platform::os::environment_variable("ProgramFiles"); v && !v->empty()) p.program_files = *v;
  p.local_app_data = platform::os::known_folder(platform::os::KnownFolder::LocalAppData);
  return p;
}

std::vector<std::filesystem::path> installed_locations(const InstallPlaces& places) {
  std::vector<std::filesystem::path> out;
  if (places.program_files) out.push_back(*places.program_files / kAppFolder);
  if (places.local_app_data) out.push_back(*places.local_app_data / "Programs" / kAppFolder);
  return out;
}

bool same_path_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The result refers into `release`, which must outlive it. Only the installed folder itself
// counts: a program in a subfolder of it gets the plain download, as does one whose folder is
// unknown.
const marrowby_vi_releases::Download& choose_app_download(const AppRelease& release, const InstallPlaces& places) {
  if (places.program_folder) {
    // In the system's own separators: Windows takes either slash.
    const auto folder = std::filesystem::path(*places.program_folder).make_preferred().string();
    for (auto location : installed_locations(places)) {
      // With ProgramFiles as "C:\Program Files", a program in "c:\program files\marrowby vehicle
      // interface" matches here.
      if (same_path_text(location.make_preferred().string(), folder)) return release.downloads.windows_x64_msi;
    }
  }
  return release.downloads.windows_x64;
}

ui::ReleaseNotesContent app_release_notes(const AppRelease& release, const InstallPlaces& places) {
  return {fmt::format("Marrowby Vehicle Interface {}", release.version), release.releaseNotes,
          ui::ReleaseNotesLink{choose_app_download(release, places).href, "Download"}};
}

ui::Element AppUpdate::render(ui::ViewContext<AppUpdate>& cx) const {
  auto notice = ui::column().with_id("app-update-notice");
  if (!newer_release) return notice;
  ui::Window* window = &cx.window();
  // Built now and copied into the click handler, so a later click does not reach back into this
  // entity.
  auto content = app_release_notes(*newer_release, places);
  notice.children.push_back(ui::button("app-update", fmt::format("Update to {}", newer_release->version),
                                       [window, content] { ui::open_release_notes(content, *window); })
                                .with_style(ui::ButtonStyle::Primary)
                                .with_tooltip("See what's new and download it"));
  return notice;
}

// The slash is added here, so the base must come without one at its end.
std::string app_release_url(std::string_view bucket_base) {
  return fmt::format("{}/{}", bucket_base, marrowby_vi_releases::APP_RELEASE_PATH);
}

asio::awaitable<void> check_for_newer_app(ui::WeakEntity<AppUpdate> app_update,
                                          platform::runtime::JoinHandle<AppReleaseLookup> lookup) {
  // Three layers are unwrapped in turn: the task's own outcome, the look-up's outcome, then the
  // record, which may be absent.
  auto joined = co_await lookup.join();
  if (!joined) {
    MVI_WARN(kTarget, "Could not check for a newer app", {"error", joined.error().message()});
    co_return;
  }
  if (!*joined) {
    MVI_WARN(kTarget, "Could not check for a newer app", {"error", joined->error().message()});
    co_return;
  }
  auto& record = **joined;
  if (!record) co_return;  // nothing published
  if (!marrowby_vi_releases::compare_version_texts(record->version, APP_VERSION)) co_return;
  MVI_INFO(kTarget, "Newer app available", {"version", record->version});
  // The version is logged before this step because the record is moved from here.
  app_update.update([&](AppUpdate& u, ui::Context<AppUpdate>& cx) {
    u.newer_release = std::move(*record);
    cx.notify();
  });
}

}  // namespace marrowby_vi_gui::app_update
