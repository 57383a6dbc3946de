/*
 * Checks how the installed driver's version is found in the registry, from raw value bytes to the
 * text of a log field. The lookup runs against a MemoryRegistry, so nothing on the machine is
 * read. Three outcomes are kept apart throughout: no key, a key without a readable version, and a
 * version.
 */
#include "marrowby_vi_gui/driver/installed_driver.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui::driver {
namespace {

using platform::os::MemoryRegistry;
using platform::os::RegistryValue;
using platform::os::RegistryView;

// Gives the bytes of UTF-16 text as the registry stores them, low byte first: "1" is 0x0031 and
// becomes 31 00. No NUL is added, so a case that wants one puts it in the string.
std::vector<std::uint8_t> units(std::u16string s) {
  std::vector<std::uint8_t> out;
  for (char16_t u : s) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST(DecodeRegistryText, TakesStringTypesOnlyAndDropsTrailingNuls) {
  struct Case {
    const char* name;
    RegistryValue value;
    std::optional<std::string> text;
  };
  // Three units make six bytes; the byte added below makes seven, and the decoder is expected to
  // drop it and still return "1.2".
  auto odd = units(u"1.2");
  odd.push_back('3');  // a last byte of its own is no unit
  // The explicit lengths keep the NULs, which a plain literal would end at. "1\0" and "2" are
  // separate literals because "\02" would be read as one octal escape. A lone 0xD800 is half a
  // surrogate pair and has no UTF-8 form, so it gives no text.
  const Case cases[] = {
      {"REG_SZ with one NUL", {platform::os::REGISTRY_SZ, units(std::u16string(u"1.2.3\0", 6))}, "1.2.3"},
      {"several NULs", {platform::os::REGISTRY_SZ, units(std::u16string(u"1.2.3\0\0\0", 8))}, "1.2.3"},
      {"no NUL", {platform::os::REGISTRY_SZ, units(u"1.2.3")}, "1.2.3"},
      {"empty", {platform::os::REGISTRY_SZ, {}}, ""},
      {"only NULs", {platform::os::REGISTRY_SZ, units(std::u16string(u"\0\0", 2))}, ""},
      {"expandable, unexpanded", {platform::os::REGISTRY_EXPAND_SZ, units(u"%VER%")}, "%VER%"},
      {"odd byte count", {platform::os::REGISTRY_SZ, odd}, "1.2"},
      {"a NUL inside stays", {platform::os::REGISTRY_SZ, units(std::u16string(u"1\0" "2", 3))}, std::string("1\0" "2", 3)},
      {"DWORD", {platform::os::REGISTRY_DWORD, {1, 0, 0, 0}}, std::nullopt},
      {"binary", {platform::os::REGISTRY_BINARY, units(u"1.2.3")}, std::nullopt},
      {"unpaired surrogate", {platform::os::REGISTRY_SZ, units(std::u16string{u'1', 0xD800})}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_registry_text(c.value), c.text) << c.name;
}

TEST(ReadInstalledDriverVersion, ReadsTheDefaultViewThenThe32BitView) {
  struct Case {
    const char* name;
    std::function<void(MemoryRegistry&)> setup;
    InstalledDriver expected;
  };
  // The lambdas below hold this by reference, so it has to outlive the loop that calls them.
  const std::string key(DRIVER_REGISTRY_KEY);
  // An empty string still counts as a version, whereas a missing value or one of another type
  // gives VersionUnknown.
  const Case cases[] = {
      {"no key", [](MemoryRegistry&) {}, NotInstalled{}},
      {"a version", [&](MemoryRegistry& r) { r.set_string(RegistryView::Default, key, "Version", "1.2.3"); },
       Version{"1.2.3"}},
      {"32-bit view only", [&](MemoryRegistry& r) { r.set_string(RegistryView::Wow64_32, key, "Version", "0.9.0"); },
       Version{"0.9.0"}},
      {"default view wins",
       [&](MemoryRegistry& r) {
         r.set_string(RegistryView::Default, key, "Version", "2.0.0");
         r.set_string(RegistryView::Wow64_32, key, "Version", "1.0.0");
       },
       Version{"2.0.0"}},
      {"key without a version", [&](MemoryRegistry& r) { r.add_key(RegistryView::Default, key); }, VersionUnknown{}},
      {"a DWORD version",
       [&](MemoryRegistry& r) { r.set(RegistryView::Default, key, "Version", {platform::os::REGISTRY_DWORD, {3, 0, 0, 0}}); },
       VersionUnknown{}},
      {"an empty version", [&](MemoryRegistry& r) { r.set_string(RegistryView::Default, key, "Version", ""); }, Version{""}},
  };
  for (const auto& c : cases) {
    // A new registry for each case, so no key of an earlier case is found.
    MemoryRegistry reg;
    c.setup(reg);
    EXPECT_EQ(read_installed_driver_version(reg), c.expected) << c.name;
  }
}

TEST(InstalledVersionField, NamesEachCase) {
  EXPECT_EQ(installed_version_field(NotInstalled{}), "none");
  EXPECT_EQ(installed_version_field(VersionUnknown{}), "unknown");
  EXPECT_EQ(installed_version_field(Version{"1.0.0"}), "1.0.0");
}

}  // namespace
}  // namespace marrowby_vi_gui::driver
