#include "marrowby_vi_gui/settings.hpp"

#include "platform/log/testing/capture.hpp"
#include "platform/os/known_folders.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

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
  void SetUp() override { folders_.emplace(root_ / "roaming", root_ / "local"); }
  void TearDown() override { folders_.reset(); }
  fs::path file() const { return root_ / "roaming" / "Marrowby Vehicle Interface" / "settings.json"; }
  std::size_t entries_in_folder() const {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(file().parent_path())) ++n;
    return n;
  }

  testkit::TempDir root_{"settings"};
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

TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndKeepsNothingAside) {
  fs::create_directories(file().parent_path());
  platform::log::testing::ScopedCapture cap;
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_EQ(entries_in_folder(), 0u);
  EXPECT_FALSE(cap->first("The settings file could not be read and is replaced, with usage data off"));
}

// Every file that is there but can't be used: it is kept beside the new one, a warning says
// why without what it holds, and the settings that replace it have usage data off. Reading
// never blocks (a FIFO), throws (a folder) or takes in a huge file.
TEST_F(SettingsFile, UnusableFilesAreKeptAsideAndUsageDataGoesOff) {
#ifdef _WIN32
  GTEST_SKIP() << "its cases and texts are the POSIX system's (a folder opens as EISDIR there, as EACCES on Windows)";
#endif
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"malformed", [](const fs::path& p) { write_file(p, R"({"channel": "Beta", "installation_id": "keep-me"})"); },
       "not valid settings at line 1 column 18"},
      {"a NUL byte and garbage after the object",
       [](const fs::path& p) { write_file(p, "{\"channel\":\"beta\",\"installation_id\":\"keep-me\"}\0garbage"s); },
       "not valid settings at line 1 column 47"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "keep-me"); }, "a folder, not a file"},
#ifndef _WIN32  // no FIFOs there
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
#endif
      {"huge", [](const fs::path& p) {
         write_file(p, "{\"installation_id\":\"keep-me\"}");
         fs::resize_file(p, 100u << 20);
       },
       "longer than 1048576 bytes"},
#ifndef _WIN32  // neither /proc nor POSIX permission bits there
      // The memory file reads back an error at offset 0: a real read error, also as root.
      {"a read error", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); }, "Input/output error"},
      {"no read access", [](const fs::path& p) {
         write_file(p, R"({"installation_id":"keep-me"})");
         fs::permissions(p, fs::perms::none);
       },
       ::geteuid() == 0 ? "" : "Permission denied"},
#endif
  };
  fs::create_directories(file().parent_path());
  const fs::path aside = file().string() + ".unreadable";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reason.empty()) continue;  // root reads every file
    c.make(file());
    const auto type = fs::symlink_status(file()).type();
    platform::log::testing::ScopedCapture cap;
    EXPECT_EQ(load_settings(), (Settings{UpdateChannel::Stable, false, std::nullopt}));
    auto warned = cap->first("The settings file could not be read and is replaced, with usage data off");
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->level, platform::log::Level::Warn);
    EXPECT_EQ(platform::log::testing::text_field(*warned, "reason"), c.reason);
    EXPECT_EQ(platform::log::testing::text_field(*warned, "kept_as"), "settings.json.unreadable");
    // The file is kept as it was (replacing the previous case's), and the start-up's save
    // then replaces it.
    EXPECT_EQ(fs::symlink_status(aside).type(), type);
    Settings started{UpdateChannel::Stable, false, "00000000000000000000000000000001"};
    ASSERT_TRUE(save_settings(started).has_value());
    EXPECT_EQ(load_settings(), started);
    EXPECT_EQ(fs::symlink_status(aside).type(), type);
    if (!fs::is_symlink(aside)) fs::permissions(aside, fs::perms::owner_all, fs::perm_options::add);
    fs::remove(file());
  }
}

// When the save that replaces an unusable file fails, the next start finds the file again and
// still keeps usage data off.
TEST_F(SettingsFile, AnUnusableFileStaysUntilItIsReplaced) {
  fs::create_directories(file().parent_path());
  write_file(file(), R"({"telemetry": "no"})");
  EXPECT_FALSE(load_settings().telemetry);
  EXPECT_EQ(read_file(file()), R"({"telemetry": "no"})");
  EXPECT_EQ(read_file(file().string() + ".unreadable"), R"({"telemetry": "no"})");
  EXPECT_FALSE(load_settings().telemetry);
}

// Temporary files of our own name pattern that a crash left behind go at the next save; a
// fresh one (another copy of the app saving now) and anything else stay.
TEST_F(SettingsFile, SavingRemovesStaleTemporaryFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "it ages files through POSIX times the Windows build does not set alike";
#endif
  const auto folder = file().parent_path();
  fs::create_directories(folder);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto make = [&](const char* name, bool stale) {
    write_file(folder / name, "left behind");
    if (stale) fs::last_write_time(folder / name, old);
  };
  make(".settings.json.AbC123", true);
  make(".settings.json.zz9900", true);
  make(".settings.json.Fresh1", false);
  make(".settings.json.abc", true);
  make(".settings.json.AbC12!", true);
  make("settings.json.AbC123", true);
  make("notes.txt", true);
  fs::create_directory(folder / ".settings.json.Dir123");
  fs::last_write_time(folder / ".settings.json.Dir123", old);

  ASSERT_TRUE(save_settings(Settings{}).has_value());
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"settings.json", ".settings.json.Fresh1", ".settings.json.abc", ".settings.json.AbC12!",
                                         "settings.json.AbC123", "notes.txt", ".settings.json.Dir123"}));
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
#ifdef _WIN32
  GTEST_SKIP() << "the texts it expects are the POSIX system's (\"Is a directory\"; Windows says \"Permission denied\")";
#endif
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
#ifdef _WIN32
  GTEST_SKIP() << "a folder's POSIX permission bits have no Windows form";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  Settings old{UpdateChannel::Beta, true, "old"};
  ASSERT_TRUE(save_settings(old).has_value());
  fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = save_settings(Settings{UpdateChannel::Nightly, true, "new"});
  fs::permissions(file().parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Permission denied");
  EXPECT_EQ(load_settings(), old);
#endif
}

// A process killed between writing the new content and the rename leaves the old file whole.
TEST_F(SettingsFile, KillBeforeRenameLeavesTheOldFileWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "the process is killed through fork, which has no Windows form";
#else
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
#endif
}

}  // namespace
}  // namespace marrowby_vi_gui
