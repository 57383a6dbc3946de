#pragma once
// A SerialError from a Win32 error code, with the system's wording in UTF-8.
#include "platform/serial/serial_error.hpp"

#include <windows.h>

#include <string>

namespace platform::serial {

inline std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string utf8(const std::wstring& text) { return utf8(text.data(), static_cast<int>(text.size())); }

inline SerialError win32_error(SerialError::Kind kind, DWORD code) {
  wchar_t* raw = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::string what = raw && n ? utf8(raw, static_cast<int>(n)) : "error " + std::to_string(code);
  LocalFree(raw);
  // The system's sentences end in a full stop and a line break; ours are fragments.
  while (!what.empty() && (what.back() == '\n' || what.back() == '\r' || what.back() == ' ' || what.back() == '.')) {
    what.pop_back();
  }
  return SerialError{kind, static_cast<int>(code), what};
}

}  // namespace platform::serial
