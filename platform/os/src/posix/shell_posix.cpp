/*
 * Shows a folder with xdg-open, finds the running program through /proc/self/exe and asks the
 * standard library for the temporary directory. The path lookups that can fail return the error
 * code, but opening a folder reports nothing.
 */
#include "platform/os/shell.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::os {

void open_folder_in_background(const std::filesystem::path& folder) {
  // The detached thread can outlive the call, so it holds its own copy of folder.
  std::thread([folder] {
    std::string program = "xdg-open";
    std::string arg = folder.string();
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    // Reaps the child so that it does not stay a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

tl::expected<std::filesystem::path, std::error_code> current_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::unexpected(ec);
  return p;
}

std::filesystem::path system_program_directory() { return "/usr/bin"; }

tl::expected<std::filesystem::path, std::error_code> temporary_directory() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  if (ec) return tl::unexpected(ec);
  return p;
}

}  // namespace platform::os
