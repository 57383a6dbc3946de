// The shell's known folders under Wine, for the current user.
#include <platform/os/known_folders.hpp>

#include <gtest/gtest.h>

namespace {

// Both results are checked with ASSERT before anything dereferences them, since reading an empty
// one is undefined. Only the last path component is compared, so the test holds for whatever user
// runs it.
TEST(WinKnownFolders, NameTheUsersRoamingAndLocalApplicationData) {
  auto roaming = platform::os::known_folder(platform::os::KnownFolder::RoamingAppData);
  auto local = platform::os::known_folder(platform::os::KnownFolder::LocalAppData);
  ASSERT_TRUE(roaming);
  ASSERT_TRUE(local);
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_EQ(roaming->filename(), "Roaming");
  EXPECT_EQ(local->filename(), "Local");
  EXPECT_NE(*roaming, *local);
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
}

}  // namespace
