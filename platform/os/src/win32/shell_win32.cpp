/*
 * Opens folders and finds system paths through Win32 calls and the standard library. Opening a
 * folder runs on a detached thread and reports nothing, while the path lookups hand back an error
 * or, for the system directory, a fixed fallback.
 */
#include "platform/os/shell.hpp"

#include <windows.h>
#include <shellapi.h>

#include <thread>

namespace platform::os {

void open_folder_in_background(const std::filesystem::path& folder) {
  std::thread([folder] {
    // Shell extensions may need COM, so the thread sets it up before ShellExecuteW runs.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    CoUninitialize();
  }).detach();
}

tl::expected<std::filesystem::path, std::error_code> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return tl::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    // n equal to the buffer size means the path was cut off, so the buffer grows from 260 to 520,
    // then 1040.
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path system_program_directory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return L"C:\\Windows\\System32";
  return std::filesystem::path(std::wstring(buffer, n));
}

tl::expected<std::filesystem::path, std::error_code> temporary_directory() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  if (ec) return tl::unexpected(ec);
  return p;
}

}  // namespace platform::os
