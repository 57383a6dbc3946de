/*
 * Checks the in-memory registry, and that the system registry opens nothing off Windows.
 */
#include "platform/os/registry.hpp"

#include <gtest/gtest.h>

namespace platform::os {
namespace {

constexpr const char* kKey = "SOFTWARE\\Vendor\\Thing";

TEST(MemoryRegistry, KeepsEachViewApartAndFoldsCase) {
  MemoryRegistry reg;
  reg.set_string(RegistryView::Wow64_32, kKey, "Version", "1.0");
  // The value was written to the 32-bit view only, so the default view has no such key.
  EXPECT_EQ(reg.open_local_machine(kKey, RegistryView::Default), nullptr);
  auto key = reg.open_local_machine("software\\VENDOR\\thing", RegistryView::Wow64_32);
  ASSERT_NE(key, nullptr);
  auto v = key->query("version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, REGISTRY_SZ);
  // UTF-16LE with a terminating null, so three characters take eight bytes.
  EXPECT_EQ(v->data, (std::vector<std::uint8_t>{'1', 0, '.', 0, '0', 0, 0, 0}));
  EXPECT_FALSE(key->query("Other"));
}

// An empty key must open, or callers could not tell it from an absent one.
TEST(MemoryRegistry, AKeyWithoutValuesOpens) {
  MemoryRegistry reg;
  reg.add_key(RegistryView::Default, kKey);
  auto key = reg.open_local_machine(kKey, RegistryView::Default);
  ASSERT_NE(key, nullptr);
  EXPECT_FALSE(key->query("Version"));
}

#ifndef _WIN32
TEST(SystemRegistry, IsEmptyOffWindows) {
  EXPECT_EQ(system_registry()->open_local_machine("SOFTWARE", RegistryView::Default), nullptr);
}
#endif

}  // namespace
}  // namespace platform::os
