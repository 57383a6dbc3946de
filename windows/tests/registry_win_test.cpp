// The registry layer against Wine's real registry: keys written here in each view, read back
// through platform::os::system_registry() as the app reads them.
#include "marrowby_vi_gui/driver/installed_driver.hpp"

#include <platform/os/registry.hpp>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using marrowby_vi_gui::driver::DRIVER_REGISTRY_KEY;
using platform::os::RegistryView;

// Must name the same key as DRIVER_REGISTRY_KEY: the tests write through this one and read back
// through the other.
const wchar_t* kDriverKey = L"SOFTWARE\\PassThruSupport.04.04\\Marrowby Vehicle Interface";

// `size` counts bytes, not characters, and `view` is the KEY_WOW64_* flag that picks the registry
// view. A failed ASSERT leaves only this helper; the calling test runs on.
void write_value(REGSAM view, const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE | view, nullptr, &h, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(h);
}

// Clears both views, so that a key left by an earlier run can't decide a test. The results are
// ignored because the key is often not there.
void delete_driver_key() {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, KEY_WOW64_32KEY, 0);
}

TEST(WinRegistry, TheDriverKeyInThe32BitViewOnlyIsFound) {
  delete_driver_key();
  EXPECT_EQ(marrowby_vi_gui::driver::read_installed_driver_version(), marrowby_vi_gui::driver::InstalledDriver{marrowby_vi_gui::driver::NotInstalled{}});
  // The two written nulls and the literal's own make eight wide characters, 16 bytes by sizeof.
  // The reader has to drop all three nulls to arrive at "0.9.1".
  const wchar_t version[] = L"0.9.1\0\0";
  write_value(KEY_WOW64_32KEY, kDriverKey, L"Version", REG_SZ, version, sizeof version);
  auto registry = platform::os::system_registry();
  // The default view must not show the key; otherwise the version read below would not prove that
  // the 32-bit view is searched as well.
  EXPECT_EQ(registry->open_local_machine(DRIVER_REGISTRY_KEY, RegistryView::Default), nullptr);
  EXPECT_NE(registry->open_local_machine(DRIVER_REGISTRY_KEY, RegistryView::Wow64_32), nullptr);
  EXPECT_EQ(marrowby_vi_gui::driver::read_installed_driver_version(),
            marrowby_vi_gui::driver::InstalledDriver{marrowby_vi_gui::driver::Version{"0.9.1"}});
  delete_driver_key();
}

TEST(WinRegistry, ValuesComeBackWithTheirTypeAndBytes) {
  delete_driver_key();
  // A Version that is a number and not text must read as VersionUnknown: the key is there, so
  // NotInstalled would be wrong.
  const DWORD dword = 7;
  write_value(KEY_WOW64_64KEY, kDriverKey, L"Version", REG_DWORD, &dword, sizeof dword);
  const wchar_t expand[] = L"%SystemRoot%\\x";
  write_value(KEY_WOW64_64KEY, kDriverKey, L"Path", REG_EXPAND_SZ, expand, sizeof expand);
  // Five bytes are two whole UTF-16 units, "1" and ".", and half of a third, with no terminator.
  // The query keeps all five; decoding drops the odd byte and gives "1.".
  const unsigned char odd[] = {'1', 0, '.', 0, '2'};
  write_value(KEY_WOW64_64KEY, kDriverKey, L"Odd", REG_SZ, odd, sizeof odd);

  auto key = platform::os::system_registry()->open_local_machine(DRIVER_REGISTRY_KEY, RegistryView::Default);
  ASSERT_NE(key, nullptr);
  auto v = key->query("Version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, platform::os::REGISTRY_DWORD);
  EXPECT_EQ(v->data.size(), 4u);
  EXPECT_EQ(marrowby_vi_gui::driver::read_installed_driver_version(),
            marrowby_vi_gui::driver::InstalledDriver{marrowby_vi_gui::driver::VersionUnknown{}});
  auto p = key->query("Path");
  ASSERT_TRUE(p);
  // The variable stays as written: decoding does not expand REG_EXPAND_SZ text.
  EXPECT_EQ(marrowby_vi_gui::driver::decode_registry_text(*p), "%SystemRoot%\\x");
  auto o = key->query("Odd");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->data.size(), 5u);
  EXPECT_EQ(marrowby_vi_gui::driver::decode_registry_text(*o), "1.");
  EXPECT_FALSE(key->query("Missing"));
  delete_driver_key();
}

}  // namespace
