// The digest check of a 4 MiB image against `openssl dgst -sha256` on the same bytes, in the
// same run. The goal: at least 0.9 of the command's throughput (compare the bytes_per_second).
#include "marrowby_vi_releases/digest.hpp"

#include "testkit/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t IMAGE_BYTES = 4u * 1024u * 1024u;

const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(IMAGE_BYTES);
    std::mt19937_64 rng(42);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return bytes;
}

// The same bytes in a file, for the command.
const std::filesystem::path& image_file() {
  static const testkit::TempDir dir("bench-image");  // goes at exit
  static const std::filesystem::path path = [] {
    auto p = dir / "image.bin";
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image().data()), static_cast<std::streamsize>(image().size()));
    return p;
  }();
  return path;
}

void BM_Sha256DiffersOn4MiBImage(benchmark::State& state) {
  const auto& bytes = image();
  std::string expected = marrowby_vi_releases::sha256_hex(bytes);
  for (auto _ : state) {
    bool differs = marrowby_vi_releases::sha256_differs(std::string_view(expected), bytes);
    benchmark::DoNotOptimize(differs);
    if (differs) state.SkipWithError("digest mismatch");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Runs `openssl dgst -sha256 <file>` (argument vector, no shell), output to /dev/null.
void BM_OpensslDgstCommandOn4MiBFile(benchmark::State& state) {
  std::string file = image_file().string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = "openssl", arg1[] = "dgst", arg2[] = "-sha256";
  char* argv[] = {arg0, arg1, arg2, file.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("openssl could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("openssl failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IMAGE_BYTES));
}

BENCHMARK(BM_Sha256DiffersOn4MiBImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslDgstCommandOn4MiBFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
