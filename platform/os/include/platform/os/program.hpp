#pragma once
// Facts about the running program: the folder it runs from, and its environment.
#include <filesystem>
#include <optional>
#include <string>

namespace platform::os {

// The folder that holds the running program's executable, or none when it cannot be found.
std::optional<std::filesystem::path> program_folder();

// The environment variable's value, or none when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace platform::os
