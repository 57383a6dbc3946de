#include "platform/os/known_folders.hpp"

#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace platform::os {
namespace {

struct Override {
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
};

std::mutex override_mutex;
std::optional<Override> active_override;

#ifndef _WIN32
std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}
#endif

}  // namespace

std::optional<std::filesystem::path> xdg_known_folder(KnownFolder folder, const EnvLookup& env) {
  const bool roaming = folder == KnownFolder::RoamingAppData;
  if (auto xdg = env(roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME")) {
    std::filesystem::path p(*xdg);
    if (!xdg->empty() && p.is_absolute()) return p;
  }
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::filesystem::path base(*home);
  if (!base.is_absolute()) return std::nullopt;
  return roaming ? base / ".config" : base / ".local" / "share";
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  {
    std::lock_guard lock(override_mutex);
    if (active_override) {
      return folder == KnownFolder::RoamingAppData ? active_override->roaming : active_override->local;
    }
  }
#ifdef _WIN32
  // The shell's answer for the current user, default flags.
  PWSTR raw = nullptr;
  const KNOWNFOLDERID& id = folder == KnownFolder::RoamingAppData ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && raw) out = std::filesystem::path(std::wstring(raw));
  CoTaskMemFree(raw);
  return out;
#else
  return xdg_known_folder(folder, process_env);
#endif
}

ScopedKnownFolders::ScopedKnownFolders(std::optional<std::filesystem::path> roaming,
                                       std::optional<std::filesystem::path> local) {
  std::lock_guard lock(override_mutex);
  active_override = Override{std::move(roaming), std::move(local)};
}

ScopedKnownFolders::~ScopedKnownFolders() {
  std::lock_guard lock(override_mutex);
  active_override.reset();
}

}  // namespace platform::os
