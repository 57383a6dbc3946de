#pragma once
// The user's known folders. On Linux the roaming application-data folder is the XDG config
// home and the local one the XDG data home.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform::os {

enum class KnownFolder {
  RoamingAppData,  // $XDG_CONFIG_HOME, default ~/.config
  LocalAppData,    // $XDG_DATA_HOME, default ~/.local/share
};

// The folder, or none when the system cannot supply it. Creates nothing.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// The XDG rule on its own, with the environment given as a lookup (none: unset). A relative
// XDG value is ignored, as the XDG rules ask; without HOME there is no folder.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::filesystem::path> xdg_known_folder(KnownFolder folder, const EnvLookup& env);

// Test seam: while it lives, known_folder() answers from the given paths (none: the folder is
// missing). One at a time, on the test's thread.
class ScopedKnownFolders {
 public:
  ScopedKnownFolders(std::optional<std::filesystem::path> roaming,
                     std::optional<std::filesystem::path> local);
  ScopedKnownFolders(const ScopedKnownFolders&) = delete;
  ScopedKnownFolders& operator=(const ScopedKnownFolders&) = delete;
  ~ScopedKnownFolders();
};

}  // namespace platform::os
