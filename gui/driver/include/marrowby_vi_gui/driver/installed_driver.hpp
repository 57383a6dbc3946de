#pragma once
// What the registry says of the installed J2534 driver: its key under HKEY_LOCAL_MACHINE, read
// in the default view and then in the 32-bit view, and its "Version" value as text.
#include <platform/os/registry.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace marrowby_vi_gui::driver {

// Where J2534 pass-thru devices are registered for J2534 programs.
inline constexpr std::string_view DRIVER_REGISTRY_KEY = "SOFTWARE\\PassThruSupport.04.04\\Marrowby Vehicle Interface";

// The key exists in neither view.
struct NotInstalled {
  bool operator==(const NotInstalled&) const = default;
};
// The key exists and its "Version" reads as text (which may be empty).
struct Version {
  std::string text;
  bool operator==(const Version&) const = default;
};
// The key exists, but "Version" is absent, not a string value, or not valid UTF-16.
struct VersionUnknown {
  bool operator==(const VersionUnknown&) const = default;
};

using InstalledDriver = std::variant<NotInstalled, Version, VersionUnknown>;

// A REG_SZ or REG_EXPAND_SZ value (unexpanded) as text: the bytes as little-endian UTF-16 units
// (an odd last byte is never read), every NUL unit at the end dropped, the rest decoded
// strictly. None for any other type or an unpaired surrogate.
std::optional<std::string> decode_registry_text(const platform::os::RegistryValue& value);

// Reads the driver's key; every failure folds into NotInstalled or VersionUnknown.
InstalledDriver read_installed_driver_version(const platform::os::Registry& registry);
// The same against the machine's registry.
InstalledDriver read_installed_driver_version();

// The installed version as the install span's `from` shows it: the text, "none" or "unknown".
std::string installed_version_field(const InstalledDriver& installed);

}  // namespace marrowby_vi_gui::driver
