// CreateProcessW with the full path and a raw command line, and the exit code it gives.
#include <platform/os/process.hpp>
#include <platform/os/shell.hpp>

#include <gtest/gtest.h>

namespace {

TEST(WinProcessRunner, GivesTheExitCodeOfAProgramStartedByItsFullPath) {
  auto runner = platform::os::system_process_runner();
  const auto cmd = platform::os::system_program_directory() / "cmd.exe";
  // Codes above 255 show that the full 32-bit value comes through: a runner that kept only the low
  // byte would give 194 for 3010.
  for (std::uint32_t code : {0u, 3010u, 1602u, 1641u}) {
    auto end = runner->run_and_wait({cmd, {"/c", "exit " + std::to_string(code)}, std::nullopt});
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_EQ(end->exit_code, code);
  }
  // A program that cannot be started is an error in the result itself, so it can't be mistaken for
  // one that ran and ended with some exit code.
  auto missing = runner->run_and_wait({platform::os::system_program_directory() / "no-such-program.exe", {}, std::nullopt});
  EXPECT_FALSE(missing);
}

TEST(WinShell, KnowsTheRunningExecutable) {
  auto self = platform::os::current_executable_path();
  ASSERT_TRUE(self);
  // Tied to the name of the test executable: renaming that target fails here.
  EXPECT_EQ(self->filename(), "windows_tests.exe");
  EXPECT_TRUE(std::filesystem::exists(platform::os::system_program_directory() / "msiexec.exe"));
}

}  // namespace
