#include "marrowby_vi_client/reflash/bootloader_image.hpp"

#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using marrowby_vi_client::reflash::BootloaderImage;

namespace {

// A made-up image of the ESP32 layout (magic 0xE9, 3 segments) with its SHA-256 appended.
std::vector<std::uint8_t> synthetic_image(std::size_t body) {
  std::vector<std::uint8_t> v(body);
  for (std::size_t i = 0; i < body; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  v[0] = 0xE9;
  v[1] = 3;
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(v.data(), body, md, &len, EVP_sha256(), nullptr);
  v.insert(v.end(), md, md + 32);
  return v;
}

int run_check(const std::filesystem::path& image) {
  std::string cmake = MVI_CMAKE_COMMAND;
  std::string def = "-DIMAGE=" + image.string();
  std::string script = MVI_CHECK_BOOTLOADER_SCRIPT;
  std::string p = "-P";
  char* argv[] = {cmake.data(), def.data(), p.data(), script.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cmake.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(BootloaderImage, IsBuiltOnlyWhenItsLastBytesAreTheSha256OfTheRest) {
  auto good = synthetic_image(22560);
  auto record = BootloaderImage::from_bytes(good);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->bytes->size(), 22592u);
  EXPECT_TRUE(std::equal(record->sha256.begin(), record->sha256.end(), good.end() - 32));

  auto bad = good;
  bad[100] ^= 1;
  EXPECT_FALSE(BootloaderImage::from_bytes(bad));
  EXPECT_FALSE(BootloaderImage::from_bytes(std::vector<std::uint8_t>(32, 0)));
}

TEST(BootloaderImage, ThisBuildCarriesNoneSoTheUpdateIsOff) {
  EXPECT_EQ(marrowby_vi_client::reflash::carried_bootloader(), nullptr);
  EXPECT_FALSE(marrowby_vi_client::reflash::carried_device_id_namespace());
}

TEST(BootloaderImage, TheBuildRefusesAnImageWhoseDigestDoesNotMatch) {
  testkit::TempDir dir("bootloader");
  auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return dir / name;
  };
  auto fixed = synthetic_image(1000);  // holds NUL bytes, which the check must carry through
  auto bad = fixed;
  bad.back() ^= 0x80;
  EXPECT_EQ(run_check(write("good.bin", fixed)), 0);
  EXPECT_NE(run_check(write("bad.bin", bad)), 0);
  EXPECT_NE(run_check(write("short.bin", std::vector<std::uint8_t>(20, 1))), 0);
  EXPECT_NE(run_check(dir / "missing.bin"), 0);
}
