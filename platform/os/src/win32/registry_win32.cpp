/*
 * Reads the local machine registry behind the Registry and RegistryKey interfaces. Opening a path
 * gives a key object that owns the Windows handle, and the key answers queries with a value's type
 * and raw bytes. A failed registry call looks like absence whatever its cause: null for a key,
 * nullopt for a value.
 */
#include "platform/os/registry.hpp"
#include "platform/os/utf16.hpp"

#include <windows.h>

namespace platform::os {
namespace {

std::wstring wide(std::string_view text) {
  std::u16string u = utf8_to_utf16(text);
  return std::wstring(u.begin(), u.end());
}

class Win32Key final : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }
  // A copy would close the same handle twice.
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;

  std::optional<RegistryValue> query(std::string_view name) const override {
    const std::wstring w = wide(name);
    DWORD type = 0;
    DWORD size = 0;
    // Null data asks only for the type and size.
    if (RegQueryValueExW(key_, w.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    RegistryValue value{static_cast<std::uint32_t>(type), std::vector<std::uint8_t>(size)};
    DWORD got = size;
    // A non-empty value that grew since the first query does not fit and gives nullopt.
    if (RegQueryValueExW(key_, w.c_str(), nullptr, &type, size ? value.data.data() : nullptr, &got) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The value may have shrunk between the two queries; never keep bytes it did not write.
    value.data.resize(std::min<DWORD>(got, size));
    value.type = static_cast<std::uint32_t>(type);
    return value;
  }

 private:
  HKEY key_;
};

class Win32Registry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_local_machine(std::string_view path, RegistryView view) const override {
    HKEY key = nullptr;
    REGSAM access = KEY_READ | (view == RegistryView::Wow64_32 ? KEY_WOW64_32KEY : 0);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, access, &key) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<Win32Key>(key);
  }
};

}  // namespace

std::shared_ptr<const Registry> system_registry() {
  // One shared instance, made on first use; it holds no state.
  static const auto registry = std::make_shared<const Win32Registry>();
  return registry;
}

}  // namespace platform::os
