/*
 * Checks the file functions on real files in a temporary directory: truncation, reading through
 * the lock, errors and atomic replacement.
 */
#include "platform/os/files.hpp"

#include <testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace platform::os {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\n" as written, so the comparison sees the exact bytes. A file that cannot be
// opened reads as empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Files, WholeFileIsTruncatedAndReadBackThroughTheLock) {
  testkit::TempDir dir("os");
  const auto file = dir.path() / "a.msi";
  const FileBytes first(1000, 0xAB);
  // Shorter than first: without truncation, 997 old bytes would follow these three.
  const FileBytes second{1, 2, 3};
  ASSERT_TRUE(write_whole_file(file, first));
  ASSERT_TRUE(write_whole_file(file, second));
  auto locked = ReadLockedFile::open(file);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked->is_open());
  auto bytes = locked->read_all();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, second);
  locked->close();
  EXPECT_FALSE(locked->is_open());
}

// An absent parent folder, an absent file and a directory as the target must each come back as an
// error.
TEST(Files, FailuresComeBackAsErrors) {
  testkit::TempDir dir("os");
  EXPECT_FALSE(write_whole_file(dir.path() / "missing" / "a.msi", FileBytes{1}));
  EXPECT_FALSE(ReadLockedFile::open(dir.path() / "nothing"));
  EXPECT_FALSE(write_whole_file(dir.path(), FileBytes{1}));
}

TEST(Files, AtomicReplaceLeavesOnlyTheNewFile) {
  testkit::TempDir dir("os");
  const auto file = dir.path() / "j2534.toml";
  ASSERT_TRUE(replace_file_atomically(file, "old"));
  ASSERT_TRUE(replace_file_atomically(file, "new text\n"));
  EXPECT_EQ(slurp(file), "new text\n");
  // One entry shows that the temporary file was moved, not copied.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A directory in the file's place is never replaced, and no temporary file stays behind.
  fs::create_directory(dir.path() / "d");
  EXPECT_FALSE(replace_file_atomically(dir.path() / "d", "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace platform::os
