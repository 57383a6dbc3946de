#pragma once
// Starting a program and waiting for its exit code. The program is always given by its full
// path, never looked up by name; the arguments are a vector, never a shell line.
//
// On Windows a process gets one command line: the program and each argument quoted as the C
// runtime reads them, then `raw_tail` appended exactly as given (for arguments whose program
// parses its own command line, like msiexec's properties). On Linux every argument, the raw
// tail included, is one argv entry for posix_spawn.
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::os {

struct CommandLine {
  std::filesystem::path program;  // full path
  std::vector<std::string> args;   // quoted as needed
  std::optional<std::string> raw_tail;  // appended without any quoting

  bool operator==(const CommandLine&) const = default;
};

// How a process ended: its exit code, or none when it ended without one (a signal).
struct ProcessEnd {
  std::optional<std::uint32_t> exit_code;
};

// One argument in the quoting that CommandLineToArgvW and the C runtime undo: as it is when it
// is not empty and holds no blank, tab, newline or double quote, else in double quotes with
// quotes and the backslashes before them escaped.
std::string quote_windows_argument(std::string_view arg);
// The whole command line as CreateProcessW receives it.
std::string windows_command_line(const CommandLine& command);

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the process and waits, without a time limit, for it to end. An error: it could not
  // be started.
  virtual tl::expected<ProcessEnd, std::error_code> run_and_wait(const CommandLine& command) = 0;
};

// CreateProcessW on Windows, posix_spawn elsewhere.
std::shared_ptr<ProcessRunner> system_process_runner();

}  // namespace platform::os
