/*
 * Checks the program folder and environment lookups against the running test process.
 */
#include "platform/os/program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::os {
namespace {

TEST(Program, ItsFolderHoldsTheRunningTest) {
  auto folder = program_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute());
  // Holds only while the test binary is named platform_os_tests.
  EXPECT_TRUE(std::filesystem::exists(*folder / "platform_os_tests"));
}

TEST(Program, AnUnsetVariableIsNone) {
  ::setenv("MVI_PROGRAM_TEST_VALUE", "C:\\Program Files", 1);
  EXPECT_EQ(environment_variable("MVI_PROGRAM_TEST_VALUE"), "C:\\Program Files");
  ::unsetenv("MVI_PROGRAM_TEST_VALUE");
  // Once removed, the name must give nullopt, not an empty string.
  EXPECT_EQ(environment_variable("MVI_PROGRAM_TEST_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace platform::os
