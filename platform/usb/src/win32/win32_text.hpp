#pragma once
// The system's UTF-16 text and ours, for the USB layer's Windows side.
#include <platform/os/utf16.hpp>

#include <cwchar>
#include <string>
#include <string_view>

namespace platform::usb::win32 {

inline std::string utf8(const wchar_t* text) {
  return platform::os::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text), std::wcslen(text)));
}

inline std::wstring wide(std::string_view text) {
  std::u16string u = platform::os::utf8_to_utf16(text);
  return std::wstring(u.begin(), u.end());
}

}  // namespace platform::usb::win32
