/*
 * Checks that temporary folders vanish with their owner on every way out of a scope: normal end,
 * failed assertion, exception, lost permissions and moves. The tests note a folder's path outside
 * the scope, fill the folder inside it, and look for the path afterwards. The last test does the
 * same for files left by a child process and checks that TMPDIR is restored.
 */
#include "testkit/temp_dir.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

// Nests two levels and adds a top-level file, so that removal has to recurse. Each stream is a
// temporary, closed at the end of its statement.
void fill(const fs::path& dir) {
  fs::create_directories(dir / "a" / "b");
  std::ofstream(dir / "a" / "b" / "file.txt") << "contents";
  std::ofstream(dir / "top.json") << "{}";
}

TEST(TempDir, AUniqueMviFolderUnderTheTemporaryFolderGoneWithAllItHolds) {
  testkit::ChildTempDir base("temp-dir-test");  // TMPDIR for the folders below
  std::set<fs::path> made;
  {
    std::vector<testkit::TempDir> dirs;
    // The vector moves its elements as it grows, so this also shows that destroying a moved-from
    // TempDir leaves the folder alone.
    for (int i = 0; i < 20; ++i) dirs.emplace_back("settings");
    for (const auto& d : dirs) {
      EXPECT_EQ(d.path().parent_path(), base.path());
      EXPECT_TRUE(d.path().filename().string().starts_with("mvi-settings-")) << d.path();
      EXPECT_TRUE(fs::is_directory(d.path()));
      EXPECT_TRUE(fs::is_empty(d.path()));
      fill(d.path());
      EXPECT_EQ(d / "top.json", d.path() / "top.json");
      made.insert(d.path());
    }
  }
  // The set merges equal paths, so 20 entries mean 20 different names.
  EXPECT_EQ(made.size(), 20u);
  EXPECT_TRUE(fs::is_empty(base.path()));
}

// The folder goes when the test stops at a failed assertion or an exception.
TEST(TempDir, RemovedWhenTheTestFailsOrThrows) {
  // Static because EXPECT_FATAL_FAILURE runs its statement in a separate function that cannot use
  // this test's automatic variables.
  static fs::path seen;
  EXPECT_FATAL_FAILURE(
      {
        testkit::TempDir d("failing");
        seen = d.path();
        fill(seen);
        ASSERT_TRUE(false) << "stopped here";
      },
      "stopped here");
  // An empty path does not exist either, so without this the next check could pass with no folder
  // ever made.
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(fs::exists(seen));

  fs::path thrown;
  try {
    testkit::TempDir d("throwing");
    thrown = d.path();
    fill(thrown);
    throw std::runtime_error("midway");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(thrown.empty());
  EXPECT_FALSE(fs::exists(thrown));
}

// A test that stopped before giving a folder its permissions back leaves nothing either.
TEST(TempDir, RemovedWhenATestTookItsPermissionsAway) {
  fs::path made;
  {
    testkit::TempDir d("locked");
    made = d.path();
    fill(made);
    // The inner folder goes first: once "a" has no permissions, "b" cannot be reached through it.
    fs::permissions(made / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(made / "a", fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(TempDir, AMoveHandsTheFolderOverAndAnAssignmentDropsTheOldOne) {
  fs::path first;
  fs::path second;
  {
    testkit::TempDir a("move");
    first = a.path();
    fill(first);
    testkit::TempDir b(std::move(a));
    EXPECT_TRUE(a.path().empty());
    EXPECT_EQ(b.path(), first);
    { testkit::TempDir gone(std::move(a)); }  // an empty one removes nothing
    EXPECT_TRUE(fs::exists(first / "a" / "b" / "file.txt"));

    testkit::TempDir c("move");
    second = c.path();
    // The assignment removes the folder c held before taking over b's, leaving c the sole owner
    // when the scope ends.
    c = std::move(b);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(c.path(), first);
    EXPECT_TRUE(fs::exists(first / "top.json"));
  }
  EXPECT_FALSE(fs::exists(first));
}

#ifndef _WIN32
// What a child process makes in the temporary folder lands in the ChildTempDir, and TMPDIR is
// as it was once it goes, set or not. (A shell's mktemp is the child: POSIX only.)
TEST(ChildTempDir, AChildsTemporaryFilesGoWithItAndTmpdirComesBack) {
  const char* outer = std::getenv("TMPDIR");
  // Copied into a string, since the pointer from getenv may not survive the changes to TMPDIR
  // below.
  const std::optional<std::string> before = outer ? std::optional<std::string>(outer) : std::nullopt;
  // Runs once with TMPDIR unset and once with it set; the path is worked out before the loop first
  // changes the variable.
  for (const std::optional<std::string>& start : {std::optional<std::string>(), std::optional<std::string>(fs::temp_directory_path().string())}) {
    if (start) {
      ::setenv("TMPDIR", start->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::path inside;
    {
      testkit::ChildTempDir children;
      inside = children.path();
      EXPECT_EQ(std::getenv("TMPDIR"), inside.string());
      // The shell inherits TMPDIR and leaves its folder behind on purpose; && makes the status 0
      // only if both steps worked.
      ASSERT_EQ(std::system("d=$(mktemp -d) && echo left > \"$d/file\""), 0);
      // Proves the child wrote in here, without which the folder's later absence would say nothing
      // about the child's files.
      ASSERT_FALSE(fs::is_empty(inside));
    }
    EXPECT_FALSE(fs::exists(inside));
    const char* now = std::getenv("TMPDIR");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, start);
  }
  // The loop ends with TMPDIR at its last start value, so the value from before the test is put
  // back for whatever runs next in this process.
  if (before) {
    ::setenv("TMPDIR", before->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}
#endif

}  // namespace
