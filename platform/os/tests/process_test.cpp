/*
 * Checks how Windows command lines are quoted, and how the POSIX runner passes arguments and
 * reports the end of a program.
 */
#include "platform/os/process.hpp"

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(WindowsCommandLine, QuotesAsTheCRuntimeReadsIt) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Only empty text, white space or a quote mark brings quotes. Backslashes double only before a
  // quote: in the last row two become four, plus one that escapes the quote. In quoted text a
  // trailing backslash doubles too, or it would escape the closing quote.
  const Case cases[] = {
      {"/i", "/i"},
      {"", "\"\""},
      {"C:\\Temp\\a.msi", "C:\\Temp\\a.msi"},
      {"C:\\Users\\A B\\x.msi", "\"C:\\Users\\A B\\x.msi\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out) << c.in;
}

TEST(WindowsCommandLine, AppendsTheRawTailUnquoted) {
  CommandLine cmd{"C:\\Windows\\System32\\msiexec.exe", {"/i", "C:\\T mp\\a.msi", "/passive"},
                  "CONFIGAPP=\"C:\\Program Files\\App\\app.exe\""};
  EXPECT_EQ(windows_command_line(cmd),
            "C:\\Windows\\System32\\msiexec.exe /i \"C:\\T mp\\a.msi\" /passive "
            "CONFIGAPP=\"C:\\Program Files\\App\\app.exe\"");
  cmd.raw_tail.reset();
  EXPECT_EQ(windows_command_line(cmd), "C:\\Windows\\System32\\msiexec.exe /i \"C:\\T mp\\a.msi\" /passive");
}

#ifndef _WIN32
TEST(SystemProcessRunner, PassesEachArgumentWholeAndGivesTheExitCode) {
  auto runner = system_process_runner();
  // "exit $#": the code counts the arguments the program received.
  auto end = runner->run_and_wait({"/bin/sh", {"-c", "exit $#", "sh", "a b", "\"q\""}, "CONFIGAPP=\"x y\""});
  ASSERT_TRUE(end) << end.error().message();
  // The "sh" after the script becomes $0 and is not counted, which leaves two arguments and the
  // raw tail.
  EXPECT_EQ(end->exit_code, 3u);
  // The shell kills itself with a signal, so it has no exit code.
  end = runner->run_and_wait({"/bin/sh", {"-c", "kill -9 $$"}, std::nullopt});
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->exit_code);
}

TEST(SystemProcessRunner, NeverSearchesForABareName) {
  // Without a search, "sh" means a file in the current folder, where none is expected.
  auto end = system_process_runner()->run_and_wait({"sh", {"-c", "exit 0"}, std::nullopt});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), std::errc::no_such_file_or_directory);
}
#endif

}  // namespace
}  // namespace platform::os
