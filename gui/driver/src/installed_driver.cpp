/*
 * Finds out from the registry whether the driver is installed and in which version. The result has
 * three forms, a version, not installed, or installed with an unknown version, and the callers
 * treat them differently.
 */
#include "marrowby_vi_gui/driver/installed_driver.hpp"

#include <platform/os/utf16.hpp>

namespace marrowby_vi_gui::driver {

// Accepts the two string types only; a number such as a DWORD gives nothing.
std::optional<std::string> decode_registry_text(const platform::os::RegistryValue& value) {
  if (value.type != platform::os::REGISTRY_SZ && value.type != platform::os::REGISTRY_EXPAND_SZ) return std::nullopt;
  std::u16string units;
  const std::size_t count = value.data.size() / 2;  // an odd last byte is no unit
  units.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Registry text is UTF-16 with the low byte first: the bytes 0x31 0x00 give the character "1".
    units.push_back(static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return platform::os::utf16_to_utf8_strict(units);
}

InstalledDriver read_installed_driver_version(const platform::os::Registry& registry) {
  using platform::os::RegistryView;
  auto key = registry.open_local_machine(DRIVER_REGISTRY_KEY, RegistryView::Default);
  // A 32-bit installer writes to the redirected view, so that one is tried before the driver
  // counts as missing.
  if (!key) key = registry.open_local_machine(DRIVER_REGISTRY_KEY, RegistryView::Wow64_32);
  if (!key) return NotInstalled{};
  auto value = key->query("Version");
  // From here on the key exists, so every failure means an unknown version and not a missing
  // driver.
  if (!value) return VersionUnknown{};
  auto text = decode_registry_text(*value);
  if (!text) return VersionUnknown{};
  return Version{std::move(*text)};
}

InstalledDriver read_installed_driver_version() {
  return read_installed_driver_version(*platform::os::system_registry());
}

std::string installed_version_field(const InstalledDriver& installed) {
  if (const auto* v = std::get_if<Version>(&installed)) return v->text;
  if (std::holds_alternative<NotInstalled>(installed)) return "none";
  return "unknown";
}

}  // namespace marrowby_vi_gui::driver
