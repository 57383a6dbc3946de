/*
 * Finds the running program's folder and reads environment variables, giving nullopt where there
 * is no answer.
 */
#include "platform/os/program.hpp"
#include "platform/os/shell.hpp"

#include <cstdlib>
#include <system_error>

namespace platform::os {

std::optional<std::filesystem::path> program_folder() {
  auto exe = current_executable_path();
  if (!exe || exe->empty() || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  // A variable set to nothing gives an empty string, which differs from nullopt.
  return std::string(v);
}

}  // namespace platform::os
