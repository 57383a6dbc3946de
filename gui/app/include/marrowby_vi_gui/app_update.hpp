#pragma once
// The app update notice: once per start the app's own release record is looked up; when it names
// a newer version than this app, the sidebar offers "Update to {}", which shows the release
// notes with the download link (or opens the link when there are no notes). Nothing is
// downloaded by the app: the link opens in the system's browser.
#include "marrowby_vi_gui/ui/release_notes.hpp"
#include "marrowby_vi_gui/ui/window.hpp"

#include <marrowby_vi_releases/records.hpp>
#include <platform/runtime/task.hpp>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_gui::app_update {

using marrowby_vi_releases::AppRelease;
using marrowby_vi_releases::RecordFetchError;

// Where the program runs from and where an installer puts it: the inputs of the download choice.
struct InstallPlaces {
  std::optional<std::filesystem::path> program_folder;
  std::optional<std::filesystem::path> program_files;   // the ProgramFiles variable
  std::optional<std::filesystem::path> local_app_data;  // the local application-data folder

  // Read through platform/os.
  static InstallPlaces of_this_program();
};

// The folders the installer uses: ProgramFiles, then "Marrowby Vehicle Interface"; the local
// application-data folder, then "Programs", then "Marrowby Vehicle Interface". A base that is
// not available is skipped.
std::vector<std::filesystem::path> installed_locations(const InstallPlaces& places);

// The two texts equal with ASCII letters compared regardless of case, every other byte exactly.
bool same_path_text(std::string_view a, std::string_view b);

// The installer download ("windows-x64-msi") when the program runs from an installed location,
// else the plain one ("windows-x64").
const marrowby_vi_releases::Download& choose_app_download(const AppRelease& release, const InstallPlaces& places);

// What the notice's button shows: "Marrowby Vehicle Interface {}", the notes, and the chosen
// download with the label "Download".
ui::ReleaseNotesContent app_release_notes(const AppRelease& release, const InstallPlaces& places);

struct AppUpdate {
  std::optional<AppRelease> newer_release;  // set at most once per start
  InstallPlaces places;

  // Nothing without a newer release; else the "app-update" button "Update to {}".
  ui::Element render(ui::ViewContext<AppUpdate>& cx) const;
};

// The base address, "/", then "marrowby-vi-app/latest.json".
std::string app_release_url(std::string_view bucket_base);

using AppReleaseLookup = tl::expected<std::optional<AppRelease>, RecordFetchError>;

// Waits for the look-up: a newer release is logged ("Newer app available") and stored; nothing
// published, or a version not newer than this app, changes nothing; a failure is logged ("Could
// not check for a newer app"). The result is dropped when the entity is gone.
asio::awaitable<void> check_for_newer_app(ui::WeakEntity<AppUpdate> app_update,
                                          platform::runtime::JoinHandle<AppReleaseLookup> lookup);

}  // namespace marrowby_vi_gui::app_update
