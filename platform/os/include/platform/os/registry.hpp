#pragma once
// The Windows registry, as far as the app reads it: keys under HKEY_LOCAL_MACHINE opened in the
// default view or the 32-bit view, and a value's type and raw bytes. The system registry is
// the Win32 one on Windows; elsewhere it is empty. MemoryRegistry is the test double.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace platform::os {

// Value types as the registry stores them.
inline constexpr std::uint32_t REGISTRY_SZ = 1;
inline constexpr std::uint32_t REGISTRY_EXPAND_SZ = 2;
inline constexpr std::uint32_t REGISTRY_BINARY = 3;
inline constexpr std::uint32_t REGISTRY_DWORD = 4;

enum class RegistryView {
  Default,  // the process's own view
  Wow64_32,  // the 32-bit view (KEY_WOW64_32KEY)
};

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;  // the bytes as stored, terminators included
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The value's type and bytes (queried for its size first, then read), or none when either
  // query fails or the value does not exist. An empty name is the key's default value.
  virtual std::optional<RegistryValue> query(std::string_view name) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens `path` (backslash-separated, under HKEY_LOCAL_MACHINE) with read access in `view`;
  // none when it cannot be opened. The key is closed when the handle is dropped.
  virtual std::unique_ptr<RegistryKey> open_local_machine(std::string_view path, RegistryView view) const = 0;
};

// The machine's registry: Win32 on Windows, an empty one elsewhere.
std::shared_ptr<const Registry> system_registry();

// Keys and values held in memory, per view. Paths compare case-insensitively (ASCII), as the
// registry's do.
class MemoryRegistry final : public Registry {
 public:
  void add_key(RegistryView view, std::string_view path);
  void set(RegistryView view, std::string_view path, std::string_view name, RegistryValue value);
  // A REG_SZ value with the text as UTF-16 and one terminating NUL.
  void set_string(RegistryView view, std::string_view path, std::string_view name, std::string_view text);

  std::unique_ptr<RegistryKey> open_local_machine(std::string_view path, RegistryView view) const override;

  using Values = std::map<std::string, RegistryValue>;

 private:
  std::map<std::pair<RegistryView, std::string>, Values> keys_;
};

}  // namespace platform::os
