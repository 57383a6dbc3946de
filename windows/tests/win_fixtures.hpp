#pragma once
// Where the lane script put the signed-installer fixtures (testkit/installer), as a Windows path.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace win_fixtures {

inline std::filesystem::path folder() {
  const char* dir = std::getenv("MVI_INSTALLER_FIXTURES");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

inline std::vector<std::uint8_t> bytes(const std::string& name) {
  std::ifstream in(folder() / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace win_fixtures
