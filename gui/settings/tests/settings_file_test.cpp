#include "marrowby_vi_gui/settings.hpp"

#include "platform/os/known_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace marrowby_vi_gui {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mvi-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    folders_.emplace(root_ / "roaming", root_ / "local");
  }
  void TearDown() override {
    folders_.reset();
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path file() const { return root_ / "roaming" / "Marrowby Vehicle Interface" / "settings.json"; }
  std::size_t entries_in_folder() const {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(file().parent_path())) ++n;
    return n;
  }

  fs::path root_;
  std::optional<platform::os::ScopedKnownFolders> folders_;
};

TEST_F(SettingsFile, PathIsTheAppFolderUnderRoamingData) {
  EXPECT_EQ(settings_path(), file());
  EXPECT_FALSE(fs::exists(file().parent_path()));  // asking creates nothing
}

TEST_F(SettingsFile, MissingFileGivesTheDefaults) { EXPECT_EQ(load_settings(), Settings{}); }

TEST_F(SettingsFile, GoldenSaveIsByteExact) {
  Settings s{UpdateChannel::Beta, false, "0123456789abcdef0123456789abcdef"};
  ASSERT_TRUE(save_settings(s).has_value());
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"channel\": \"beta\",\n"
            "  \"telemetry\": false,\n"
            "  \"installation_id\": \"0123456789abcdef0123456789abcdef\"\n"
            "}");
  EXPECT_EQ(load_settings(), s);
  EXPECT_EQ(entries_in_folder(), 1u);  // no temporary file left behind
}

TEST_F(SettingsFile, SaveWritesNullAndEscapesAndDropsUnknownKeys) {
  fs::create_directories(file().parent_path());
  write_file(file(), R"({"channel": "nightly", "extra": [1, 2], "installation_id": "a\"b\\c\n"})");
  auto s = load_settings();
  ASSERT_TRUE(save_settings(s).has_value());
  EXPECT_EQ(read_file(file()),
            "{\n  \"channel\": \"nightly\",\n  \"telemetry\": true,\n  \"installation_id\": \"a\\\"b\\\\c\\n\"\n}");
  ASSERT_TRUE(save_settings(Settings{}).has_value());
  EXPECT_EQ(read_file(file()), "{\n  \"channel\": \"stable\",\n  \"telemetry\": true,\n  \"installation_id\": null\n}");
}

TEST_F(SettingsFile, DamagedFileReadsAsDefaults) {
  fs::create_directories(file().parent_path());
  write_file(file(), R"({"channel": "Beta", "installation_id": "keep-me"})");
  EXPECT_EQ(load_settings(), Settings{});
}

TEST_F(SettingsFile, AFolderWhereTheFileShouldBeReadsAsDefaults) {
  fs::create_directories(file());
  EXPECT_EQ(load_settings(), Settings{});
}

TEST_F(SettingsFile, NoConfigDirectory) {
  folders_.reset();
  folders_.emplace(std::nullopt, std::nullopt);
  EXPECT_EQ(settings_path(), std::nullopt);
  EXPECT_EQ(load_settings(), Settings{});
  auto r = save_settings(Settings{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "There is no config directory");
  EXPECT_EQ(r.error().log_form(), "NoConfigDirectory");
}

TEST_F(SettingsFile, FailedSaveCarriesTheSystemText) {
  // The file's place is taken by a folder: the rename fails with the system's text.
  fs::create_directories(file() / "inside");
  auto r = save_settings(Settings{UpdateChannel::Nightly, true, "new"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SaveSettingsError::Kind::Write);
  EXPECT_EQ(r.error().message(), "Is a directory");
  EXPECT_EQ(r.error().log_form(), "Write(\"Is a directory\")");
  EXPECT_EQ(entries_in_folder(), 1u);  // the temporary file is gone
  fs::remove_all(file().parent_path());

  // The app's folder cannot be made: a file stands in its place.
  write_file(file().parent_path(), "a file, not a folder");
  auto r2 = save_settings(Settings{});
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().kind, SaveSettingsError::Kind::CreateFolder);
  EXPECT_EQ(r2.error().message(), "Not a directory");
}

TEST_F(SettingsFile, ReadOnlyFolderKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  Settings old{UpdateChannel::Beta, true, "old"};
  ASSERT_TRUE(save_settings(old).has_value());
  fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = save_settings(Settings{UpdateChannel::Nightly, true, "new"});
  fs::permissions(file().parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Permission denied");
  EXPECT_EQ(load_settings(), old);
}

// A process killed between writing the new content and the rename leaves the old file whole.
TEST_F(SettingsFile, KillBeforeRenameLeavesTheOldFileWhole) {
  Settings old{UpdateChannel::Nightly, false, "11111111111111111111111111111111"};
  ASSERT_TRUE(save_settings(old).has_value());
  const std::string old_text = read_file(file());

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SaveHooks hooks;
    hooks.before_rename = [] { ::_exit(7); };
    (void)save_settings_to(file(), Settings{UpdateChannel::Beta, true, "2"}, hooks);
    ::_exit(0);  // not reached when the hook runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);  // it died between write and rename

  EXPECT_EQ(read_file(file()), old_text);
  EXPECT_EQ(load_settings(), old);
  // The next save still works and replaces the file.
  ASSERT_TRUE(save_settings(Settings{}).has_value());
  EXPECT_EQ(load_settings(), Settings{});
}

}  // namespace
}  // namespace marrowby_vi_gui
