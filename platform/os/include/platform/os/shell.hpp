#pragma once
// What the app asks of the desktop shell and of the process itself.
#include <tl/expected.hpp>

#include <filesystem>
#include <system_error>

namespace platform::os {

// Asks the shell to open a folder with its default handler (the file manager), in the
// background; the outcome is not reported. Windows: ShellExecuteW "open"; Linux: xdg-open.
void open_folder_in_background(const std::filesystem::path& folder);

// The full path of the running program's executable.
tl::expected<std::filesystem::path, std::error_code> current_executable_path();

// Where the system's own programs live (C:\Windows\System32 on Windows; /usr/bin elsewhere).
std::filesystem::path system_program_directory();

// The user's temporary folder as the system reports it.
tl::expected<std::filesystem::path, std::error_code> temporary_directory();

}  // namespace platform::os
