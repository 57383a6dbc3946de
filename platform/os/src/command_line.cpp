#include "platform/os/process.hpp"

namespace platform::os {

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so they do not escape it.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windows_command_line(const CommandLine& command) {
  std::string line = quote_windows_argument(command.program.string());
  for (const auto& arg : command.args) {
    line.push_back(' ');
    line += quote_windows_argument(arg);
  }
  if (command.raw_tail) {
    line.push_back(' ');
    line += *command.raw_tail;
  }
  return line;
}

}  // namespace platform::os
