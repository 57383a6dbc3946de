#pragma once
// Doubles of the installer's facilities: a verifier with a scripted verdict, a runner that
// records the command lines it is given, a temporary folder and the digest helpers.
#include "marrowby_vi_gui/driver/installer_package.hpp"

#include <testkit/temp_dir.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace marrowby_vi_gui::driver::testing_doubles {

using testkit::TempDir;

class ScriptedTrust final : public platform::os::TrustVerifier {
 public:
  explicit ScriptedTrust(tl::expected<std::optional<std::string>, platform::os::TrustRefusal> v) : verdict(std::move(v)) {}
  tl::expected<std::optional<std::string>, platform::os::TrustRefusal> verify(const std::filesystem::path& file) override {
    checked.push_back(file);
    return verdict;
  }
  tl::expected<std::optional<std::string>, platform::os::TrustRefusal> verdict;
  std::vector<std::filesystem::path> checked;
};

class RecordingRunner final : public platform::os::ProcessRunner {
 public:
  tl::expected<platform::os::ProcessEnd, std::error_code> run_and_wait(const platform::os::CommandLine& cmd) override {
    if (start_error) return tl::unexpected(*start_error);
    commands.push_back(cmd);
    if (on_run) on_run(cmd);
    std::optional<std::uint32_t> code = exit_code;
    if (!exit_codes.empty()) {
      code = exit_codes.front();
      exit_codes.erase(exit_codes.begin());
    }
    return platform::os::ProcessEnd{code};
  }
  std::vector<platform::os::CommandLine> commands;
  std::optional<std::uint32_t> exit_code = 0u;
  std::vector<std::optional<std::uint32_t>> exit_codes;  // per run, before exit_code
  std::optional<std::error_code> start_error;
  std::function<void(const platform::os::CommandLine&)> on_run;
};

// The digest helpers: the release catalogue's on Linux, the system's (BCrypt) on Windows.
bool digest_differs(std::string_view expected, std::span<const std::uint8_t> bytes);
std::string sha256_of(std::span<const std::uint8_t> bytes);

}  // namespace marrowby_vi_gui::driver::testing_doubles
