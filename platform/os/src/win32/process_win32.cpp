/*
 * Runs a program with CreateProcessW, waits without a time limit and reports its exit code. An
 * error means that it did not start; if it ran but its code cannot be read, the ProcessEnd holds
 * none.
 */
#include "platform/os/process.hpp"
#include "platform/os/utf16.hpp"

#include <windows.h>

namespace platform::os {
namespace {

std::wstring wide(std::string_view text) {
  std::u16string u = utf8_to_utf16(text);
  return std::wstring(u.begin(), u.end());
}

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

class Win32ProcessRunner final : public ProcessRunner {
 public:
  tl::expected<ProcessEnd, std::error_code> run_and_wait(const CommandLine& command) override {
    const std::wstring program = command.program.wstring();
    // CreateProcessW may write into the command line, so it needs a modifiable buffer.
    std::wstring line = wide(windows_command_line(command));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The program by its full path: no search of the current folder or PATH.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      return tl::unexpected(last_error());
    }
    // The thread handle is not used, and leaving it open would leak one per run.
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    const bool have = GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    if (!have) return ProcessEnd{std::nullopt};
    return ProcessEnd{static_cast<std::uint32_t>(code)};
  }
};

}  // namespace

std::shared_ptr<ProcessRunner> system_process_runner() { return std::make_shared<Win32ProcessRunner>(); }

}  // namespace platform::os
