/*
 * Renders the driver page from hand-made `Driver` values and checks the resulting element tree:
 * texts, colours, progress and which buttons are there. No runtime, server or registry takes part,
 * because each test sets the installed version and the state itself. `release()` and `driver()`
 * build those values, and `Page` gives them the app and window that rendering needs. Elements are
 * looked up by id, so the ids are part of what these tests pin down.
 */
#include "marrowby_vi_gui/driver/driver.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace marrowby_vi_gui::driver {
namespace {

using namespace marrowby_vi_gui::ui;

// The declaration order is needed: the app is built on the loop, and the window and the driver
// entity on the app.
struct Page {
  QueueUiLoop loop;
  App app{loop};
  Window window{app};
  Entity<Driver> driver;

  explicit Page(Driver d) : driver(app.new_entity(std::move(d))) {}
  // The tree is returned by value and `find_by_id` points into it, so callers keep it in a local
  // for as long as they use its elements.
  Element render() {
    ViewContext<Driver> cx(app, driver.downgrade(), window);
    return driver.read().render(cx);
  }
};

DriverRelease release(std::string version, bool notes = false) {
  DriverRelease r;
  r.version = std::move(version);
  // Without the flag the notes stay unset, and the page then offers no notes button.
  if (notes) r.releaseNotes = "**Fixes**";
  // Nothing is downloaded in these tests, so the address and the digest only fill the fields; the
  // digest has the 64 characters of a SHA-256 in hex.
  r.installer = {"https://example.invalid/d.msi", std::string(64, '0')};
  return r;
}

Driver driver(InstalledDriver installed, DriverState state, bool restart = false) {
  Driver d;
  d.installed = std::move(installed);
  d.state = std::move(state);
  d.restart_pending = restart;
  return d;
}

TEST(DriverPage, CheckedShowsTheInstalledLineTheDescriptionAndTheOfferedAction) {
  const std::string lets = "Lets J2534 apps, such as tuning and diagnostic software, use the vehicle interface.";
  struct Case {
    const char* name;
    Driver d;
    std::string installed_line;
    std::string description;
    std::vector<std::string> buttons;  // ids in order
    std::string install_label;
  };
  // An install is offered when nothing is installed, when the release is newer, or when the
  // installed version cannot be compared. "1.2" lacks the third part of a semantic version, so
  // 1.2.0 is offered over it, while 1.1.0 is not replaced by 1.0.0. A pending restart changes the
  // description only; the buttons follow the same rule as before.
  const Case cases[] = {
      {"not installed, release with notes", driver(NotInstalled{}, Checked{release("1.0.0", true)}), "Not installed", lets,
       {"driver-notes", "install-driver"}, "Install 1.0.0"},
      {"same version", driver(Version{"1.0.0"}, Checked{release("1.0.0")}), "Version 1.0.0 installed", lets, {"check-driver"}, ""},
      {"older release never offered", driver(Version{"1.1.0"}, Checked{release("1.0.0")}), "Version 1.1.0 installed", lets,
       {"check-driver"}, ""},
      {"unknown version", driver(VersionUnknown{}, Checked{release("1.0.0")}), "Installed", lets, {"install-driver"},
       "Update to 1.0.0"},
      {"not a semantic version", driver(Version{"1.2"}, Checked{release("1.2.0")}), "Version 1.2 installed", lets,
       {"install-driver"}, "Update to 1.2.0"},
      {"nothing published", driver(NotInstalled{}, Checked{}), "Not installed", "No driver has been published yet.",
       {"check-driver"}, ""},
      {"restart pending with an offer", driver(Version{"1.0.0"}, Checked{release("2.0.0")}, true), "Version 1.0.0 installed",
       "Restart Windows to finish installing the driver.", {"install-driver"}, "Update to 2.0.0"},
      {"restart pending, nothing new", driver(Version{"2.0.0"}, Checked{release("2.0.0")}, true), "Version 2.0.0 installed",
       "Restart Windows to finish installing the driver.", {"check-driver"}, ""},
  };
  for (const auto& c : cases) {
    Page page(c.d);
    auto el = page.render();
    ASSERT_TRUE(find_by_id(el, "driver-installed")) << c.name;
    EXPECT_EQ(find_by_id(el, "driver-installed")->text, c.installed_line) << c.name;
    const Element* desc = find_by_id(el, "driver-description");
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->text, c.description) << c.name;
    EXPECT_EQ(desc->color, ColorRole::Muted);
    // Goes through all the ids, not just the expected ones, so a button too many fails the case as
    // well.
    for (const char* id : {"driver-notes", "install-driver", "check-driver", "driver-retry", "driver-download"}) {
      const bool want = std::find(c.buttons.begin(), c.buttons.end(), id) != c.buttons.end();
      EXPECT_EQ(find_by_id(el, id) != nullptr, want) << c.name << " " << id;
    }
    if (!c.install_label.empty()) {
      EXPECT_EQ(find_by_id(el, "install-driver")->text, c.install_label) << c.name;
    }
  }
}

TEST(DriverPage, TransientStatesAndTheFailure) {
  {
    Page page(driver(NotInstalled{}, Checking{}));
    auto el = page.render();
    // Comparing all texts also shows that the installed line and the description are absent during
    // a check.
    EXPECT_EQ(all_texts(el), std::vector<std::string>{"Checking for the driver..."});
  }
  {
    // 0.4567 is 45.67 per cent and shows as "46%", while the bar keeps the unrounded fraction.
    Page page(driver(NotInstalled{}, Downloading{0.4567f}));
    auto el = page.render();
    EXPECT_EQ(find_by_id(el, "driver-status")->text, "Downloading the driver");
    EXPECT_EQ(find_by_id(el, "driver-percentage")->text, "46%");
    EXPECT_EQ(find_by_id(el, "driver-percentage")->color, ColorRole::Muted);
    EXPECT_NEAR(find_by_id(el, "driver-download")->progress(), 0.4567, 1e-6);
  }
  {
    Page page(driver(NotInstalled{}, Installing{}));
    auto el = page.render();
    EXPECT_EQ(all_texts(el), (std::vector<std::string>{"Installing the driver...",
                                                        "Allow the installer to make changes when Windows asks."}));
  }
  {
    // A cancelled install is shown as a failure like the others, with a retry button.
    Page page(driver(NotInstalled{}, Failed{DriverFailure::of_install(InstallError::cancelled())}));
    auto el = page.render();
    EXPECT_EQ(find_by_id(el, "driver-status")->text, "\u2717 Could not install the driver: the installation was cancelled");
    EXPECT_EQ(find_by_id(el, "driver-status")->color, ColorRole::Danger);
    EXPECT_EQ(find_by_id(el, "driver-retry")->text, "Retry");
  }
}

TEST(DriverPage, PercentagesRoundHalfToEvenAndTheBarIsClamped) {
  struct Case {
    float fraction;
    std::string text;
    double bar;
  };
  // The same text as the update panel's, for any fraction a download may report.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Ties go to the even number: 0.5 per cent gives 0, 1.5 gives 2 and 2.5 gives 2 again. Text and
  // bar have different limits: 1.25 reads "125%" over a full bar, and 10.0 would be 1000 but stops
  // at "999%". Negative fractions give 0 in both.
  const Case cases[] = {{0.0f, "0%", 0.0},         {0.005f, "0%", 0.005},   {0.015f, "2%", 0.015},
                        {0.025f, "2%", 0.025},     {0.4567f, "46%", 0.4567}, {1.0f, "100%", 1.0},
                        {1.25f, "125%", 1.0},      {-0.2f, "0%", 0.0},      {10.0f, "999%", 1.0},
                        {inf, "999%", 1.0},        {-inf, "0%", 0.0}};
  for (const auto& c : cases) {
    Page page(driver(NotInstalled{}, Downloading{c.fraction}));
    auto el = page.render();
    EXPECT_EQ(find_by_id(el, "driver-percentage")->text, c.text) << c.fraction;
    EXPECT_NEAR(find_by_id(el, "driver-download")->progress(), c.bar, 1e-6);
  }
  // NaN: no number from an undefined conversion, and an empty bar.
  Page page(driver(NotInstalled{}, Downloading{nan}));
  auto el = page.render();
  EXPECT_EQ(find_by_id(el, "driver-percentage")->text, "0%");
  // Every ordered comparison with NaN is false, so this form holds for a bar at 0 and also for one
  // that passes the NaN on.
  EXPECT_FALSE(find_by_id(el, "driver-download")->progress() > 0.0);
}

TEST(DriverPage, TheNotesButtonOpensTheReleaseNotesDialog) {
  Page page(driver(NotInstalled{}, Checked{release("1.0.0", true)}));
  auto el = page.render();
  find_by_id(el, "driver-notes")->on_click();
  // The click changes the window's state, not the tree rendered before it, so the dialog is read
  // from the window and its body searched as a tree of its own.
  const auto& dialog = page.window.state().read().dialog;
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "J2534 Driver 1.0.0");
  const Element* notes = find_by_id(dialog->body, "release-notes-text");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->text, "**Fixes**");
  // The asterisks are still in the text because the element carries the Markdown source and its
  // kind marks it for formatting.
  EXPECT_EQ(notes->kind, Kind::Markdown);
}

}  // namespace
}  // namespace marrowby_vi_gui::driver
