// The read lock under Wine: while our handle is open others may read the file, not write or
// delete it.
#include <platform/os/files.hpp>
#include <testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

namespace fs = std::filesystem;

TEST(WinReadLockedFile, KeepsWritersAndDeletersOut) {
  testkit::TempDir dir("lock-test");
  const fs::path file = dir / "lock-test.msi";
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
  ASSERT_TRUE(platform::os::write_whole_file(file, bytes));
  {
    auto locked = platform::os::ReadLockedFile::open(file);
    ASSERT_TRUE(locked) << locked.error().message();
    HANDLE writer = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(file.wstring().c_str()));
    EXPECT_FALSE(platform::os::write_whole_file(file, std::vector<std::uint8_t>{9}));
    // Readers may still open it, when they share reading too.
    HANDLE reader = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    EXPECT_EQ(*locked->read_all(), bytes);
  }
  EXPECT_TRUE(platform::os::write_whole_file(file, std::vector<std::uint8_t>{9}));
  EXPECT_TRUE(DeleteFileW(file.wstring().c_str()));
}

}  // namespace
