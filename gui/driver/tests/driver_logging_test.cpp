/*
 * Runs the driver's debug logging switch and its logs button against real files in a temporary
 * folder. `make()` reads the config file as the entity is created, so a test puts the file in
 * place first and changes it afterwards only to provoke a failure. Tests then render the entity to
 * an element tree and call the handlers found there, as a click would. Effects show up in the
 * files, in the captured log events and in two lists, one of opened folders and one of
 * notifications.
 */
#include "marrowby_vi_gui/driver/driver_logging.hpp"

#include <platform/log/testing/capture.hpp>
#include <platform/os/io_error_kind.hpp>
#include <platform/os/known_folders.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "installer_doubles.hpp"

namespace marrowby_vi_gui::driver_logging {
namespace {

namespace fs = std::filesystem;
using namespace marrowby_vi_gui::ui;

// Binary mode keeps line endings as they are, so sizes and texts compare byte for byte. A file
// that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DriverLoggingTest : public ::testing::Test {
 protected:
  driver::testing_doubles::TempDir dir{"driver"};
  // These are only paths; nothing below `dir` exists until a test or the code creates it. Each is
  // built from members declared above it, so the declaration order must stay.
  fs::path roaming = dir.path() / "Roaming";
  fs::path local = dir.path() / "Local";
  fs::path file = roaming / "Marrowby Vehicle Interface" / "j2534.toml";
  fs::path logs = local / "Marrowby Vehicle Interface" / "J2534 logs";
  QueueUiLoop loop;
  App app{loop};
  Window window{app};
  std::vector<fs::path> opened;
  std::vector<std::string> notifications;

  void SetUp() override {
    app.set_notification_sink([this](NotificationLevel, std::string t) { notifications.push_back(std::move(t)); });
  }

  void put(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  Entity<DriverLogging> make(std::optional<fs::path> r, std::optional<fs::path> l) {
    // The override ends when this function returns, yet later clicks still use these folders: the
    // entity has to settle both paths while it is being made.
    platform::os::ScopedKnownFolders folders(std::move(r), std::move(l));
    return make_driver_logging(app, [this](const fs::path& p) { opened.push_back(p); });
  }
  Entity<DriverLogging> make() { return make(roaming, local); }

  // Each call gives a tree of the state at that moment, so a test renders again after a toggle to
  // see its effect.
  Element render(const Entity<DriverLogging>& e) {
    ViewContext<DriverLogging> cx(app, e.downgrade(), window);
    return e.read().render(cx);
  }
};

TEST_F(DriverLoggingTest, TheFileIsReadOnceAtStart) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file; "DIR": a folder at the path
    bool on;
    std::string failure_start;  // empty: no failure lines
    std::string warning;
    std::string kind;
  };
  // Only "trace" and "debug" turn the switch on. A module list makes the config invalid, so the
  // switch shows off even though its level is "debug". Failures come in two sorts: text that does
  // not parse is reported without fields, while a file that cannot be read, invalid UTF-8
  // included, carries a "kind".
  const Case cases[] = {
      {"no file", std::nullopt, false, "", "", ""},
      {"trace", "[log]\nlevel = \"trace\"\n", true, "", "", ""},
      {"debug", "[log]\nlevel = \"debug\"\n", true, "", "", ""},
      {"info", "[log]\nlevel = \"info\"\n", false, "", "", ""},
      {"off", "[log]\nlevel = \"off\"\n", false, "", "", ""},
      {"a module list", "[log]\nlevel = \"debug\"\nmodules = [\"a\"]\n", false, "isn't a valid config: ",
       "The J2534 driver's config is invalid", ""},
      {"bad TOML", "[log\n", false, "isn't a valid config: ", "The J2534 driver's config is invalid", ""},
      {"invalid UTF-8", "[log]\nlevel = \"\xff\"\n", false, "Couldn't read ", "Could not read the J2534 driver's config",
       "InvalidData"},
      {"a folder at the path", "DIR", false, "Couldn't read ", "Could not read the J2534 driver's config", "IsADirectory"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, and also makes sure that the folder's absence in the "no
    // file" case can be checked.
    fs::remove_all(roaming);
    if (c.content && *c.content == "DIR") fs::create_directories(file);
    else if (c.content) put(*c.content);
    // The capture must be open before `make()`, because that is when the file is read and the
    // warning logged.
    platform::log::testing::ScopedCapture cap;
    auto e = make();
    EXPECT_EQ(debug_logging_on(e.read()), c.on) << c.name;
    auto el = render(e);
    EXPECT_EQ(find_by_id(el, "driver-debug-logging")->selected, c.on) << c.name;
    // The switch stays usable with a broken file, since turning it on or off is the way to replace
    // that file.
    EXPECT_TRUE(find_by_id(el, "driver-debug-logging")->enabled);
    EXPECT_TRUE(find_by_id(el, "open-driver-logs")->enabled);
    const Element* err = find_by_id(el, "driver-config-error");
    EXPECT_EQ(err != nullptr, !c.failure_start.empty()) << c.name;
    if (err) {
      EXPECT_NE(err->text.find(c.failure_start), std::string::npos) << err->text;
      EXPECT_TRUE(err->text.starts_with("\u2717 "));
      EXPECT_NE(err->text.find(file.string()), std::string::npos);
      EXPECT_EQ(err->color, ColorRole::Danger);
      EXPECT_EQ(find_by_id(el, "driver-config-note")->text, "Turning debug logging on or off replaces the file.");
    }
    auto events = cap->events();
    // Events of other targets are dropped, so the count below is exact: one warning for a failure,
    // none otherwise.
    std::erase_if(events, [](const auto& ev) { return ev.target != LOG_TARGET; });
    ASSERT_EQ(events.size(), c.warning.empty() ? 0u : 1u) << c.name;
    if (!c.warning.empty()) {
      EXPECT_EQ(events[0].message, c.warning);
      EXPECT_EQ(events[0].level, platform::log::Level::Warn);
      if (!c.kind.empty()) {
        EXPECT_EQ(platform::log::testing::text_field(events[0], "kind"), c.kind);
      } else {
        EXPECT_TRUE(events[0].fields.empty());
      }
    }
    if (!c.content) {
      EXPECT_FALSE(fs::exists(roaming)) << "nothing is created at start";
    }
  }
}

TEST_F(DriverLoggingTest, TheSwitchWritesTheWholeFileAndClearsAFailure) {
  // The capital letter makes the level invalid, which gives the test a failure on the page for the
  // switch to clear.
  put("[log]\nlevel = \"Debug\"\n");
  auto e = make();
  ASSERT_TRUE(find_by_id(render(e), "driver-config-error"));
  // Opened after `make()`, so the warning from the start is not among the two events counted at
  // the end.
  platform::log::testing::ScopedCapture cap;
  find_by_id(render(e), "driver-debug-logging")->on_toggle(true);
  EXPECT_TRUE(debug_logging_on(e.read()));
  // The old text was 22 bytes; the new size shows that the file was replaced as a whole, not
  // edited in its level line.
  EXPECT_EQ(slurp(file).size(), 183u);
  EXPECT_FALSE(find_by_id(render(e), "driver-config-error"));
  find_by_id(render(e), "driver-debug-logging")->on_toggle(false);
  EXPECT_FALSE(debug_logging_on(e.read()));
  EXPECT_EQ(slurp(file), log_config_file_text(false));
  auto events = cap->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "J2534 driver debug logging changed");
  EXPECT_EQ(platform::log::testing::text_field(events[0], "on"), "true");
  EXPECT_EQ(platform::log::testing::text_field(events[1], "on"), "false");
}

TEST_F(DriverLoggingTest, AFailedWriteNotifiesAndKeepsTheSwitch) {
  put("[log]\nlevel = \"trace\"\n");
  auto e = make();
  // A folder where the file should be: the replace cannot go through.
  fs::remove(file);
  // The entry inside matters: a folder that is not empty cannot be replaced by renaming a file
  // onto it.
  fs::create_directories(file / "x");
  e.update([](DriverLogging&, Context<DriverLogging>&) {});
  find_by_id(render(e), "driver-debug-logging")->on_toggle(false);
  // The switch follows what is on disk: a write that fails leaves it on, in the entity as well as
  // on the page.
  EXPECT_TRUE(debug_logging_on(e.read()));
  EXPECT_TRUE(find_by_id(render(e), "driver-debug-logging")->selected);
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_TRUE(notifications[0].starts_with("Could not save the setting: Couldn't write " + file.string() + ": "))
      << notifications[0];
}

TEST_F(DriverLoggingTest, TheLogsButtonCreatesAndOpensTheFolder) {
  auto e = make();
  find_by_id(render(e), "open-driver-logs")->on_click();
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(opened, std::vector<fs::path>{logs});

  // A file in the folder's place: reported, nothing opened.
  fs::remove_all(local);
  // Only the parent is created, which leaves the folder's own name free for the plain file.
  fs::create_directories(logs.parent_path());
  std::ofstream(logs) << "x";
  find_by_id(render(e), "open-driver-logs")->on_click();
  // Still the one entry from the first click; the single notification below likewise belongs to
  // the second click alone.
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_TRUE(notifications[0].starts_with("Could not open the logs folder: ")) << notifications[0];
}

TEST_F(DriverLoggingTest, MissingKnownFoldersDisableTheirControls) {
  // An empty optional plays a known folder that Windows cannot supply. Only the control that needs
  // that folder is disabled.
  auto no_roaming = make(std::nullopt, local);
  auto el = render(no_roaming);
  EXPECT_FALSE(find_by_id(el, "driver-debug-logging")->enabled);
  EXPECT_TRUE(find_by_id(el, "open-driver-logs")->enabled);
  // Goes past the disabled control and calls the function directly, which must then write nothing.
  no_roaming.update([](DriverLogging& l, Context<DriverLogging>& cx) { set_debug_logging(l, cx, true); });
  EXPECT_FALSE(fs::exists(roaming));

  auto no_local = make(roaming, std::nullopt);
  el = render(no_local);
  EXPECT_TRUE(find_by_id(el, "driver-debug-logging")->enabled);
  EXPECT_FALSE(find_by_id(el, "open-driver-logs")->enabled);
}

}  // namespace
}  // namespace marrowby_vi_gui::driver_logging
