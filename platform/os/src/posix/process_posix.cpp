/*
 * Starts a program with posix_spawn, blocks until it ends and turns its wait status into a
 * ProcessEnd. Failing to start or to wait comes back as an error code, while a program that ran
 * and failed is still a result.
 */
#include "platform/os/process.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform::os {
namespace {

class PosixProcessRunner final : public ProcessRunner {
 public:
  tl::expected<ProcessEnd, std::error_code> run_and_wait(const CommandLine& command) override {
    std::vector<std::string> argv_text;
    argv_text.push_back(command.program.string());
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    if (command.raw_tail) argv_text.push_back(*command.raw_tail);
    // These pointers aim into argv_text, so it must not grow or change until the spawn returns.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program is its full path, never searched for.
    int err = ::posix_spawn(&pid, argv_text[0].c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not read here.
    if (err != 0) return tl::unexpected(std::error_code(err, std::generic_category()));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return tl::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (WIFEXITED(status)) return ProcessEnd{static_cast<std::uint32_t>(WEXITSTATUS(status))};
    // Ended by a signal, so there is no exit code.
    return ProcessEnd{std::nullopt};
  }
};

}  // namespace

std::shared_ptr<ProcessRunner> system_process_runner() { return std::make_shared<PosixProcessRunner>(); }

}  // namespace platform::os
