#pragma once
// A SerialError from a Win32 error code, with the system's wording in UTF-8, and the text
// conversions the Windows side needs.
#include "platform/serial/serial_error.hpp"

#include <platform/os/utf16.hpp>

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::serial {

inline std::string utf8(const wchar_t* text, std::size_t length) {
  return platform::os::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

inline std::string utf8(const std::wstring& text) { return utf8(text.data(), text.size()); }

inline std::wstring wide(std::string_view text) {
  std::u16string u = platform::os::utf8_to_utf16(text);
  return std::wstring(u.begin(), u.end());
}

inline SerialError win32_error(SerialError::Kind kind, DWORD code) {
  wchar_t* raw = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::string what = raw && n ? utf8(raw, n) : "error " + std::to_string(code);
  LocalFree(raw);
  // The system's sentences end in a full stop and a line break; ours are fragments.
  while (!what.empty() && (what.back() == '\n' || what.back() == '\r' || what.back() == ' ' || what.back() == '.')) {
    what.pop_back();
  }
  return SerialError{kind, static_cast<int>(code), what};
}

}  // namespace platform::serial
