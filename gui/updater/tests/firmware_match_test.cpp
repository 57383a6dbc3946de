#include "marrowby_vi_gui/updater/firmware_match.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui::updater {
namespace {

// After a restart: did the release the device was given take? The device page and the
// all-devices runs both ask this.
TEST(FirmwareMatchesRelease, ComparesWhatTheDeviceCanReport) {
  struct Case {
    const char* running;
    const char* release;
    bool matches;
  };
  const Case cases[] = {
      {"1.4.0", "1.4.0", true},
      {"1.4.0", "1.4.1", false},
      {"1.3.0", "1.4.0", false},
      {"1.4.0", "1.4", true},          // fewer parts, read as 0
      {"1.4", "1.4.0", true},
      {"1.3.0", "1.4", false},
      {"1.4.0", "1", false},
      {"1.0.0", "1", true},
      {"1.4.0", "1.4.0.0", true},
      {"1.4.0", "1.4.0-rc.1", true},   // the device reports no pre-release
      {"1.4.0", "1.4.0+build.7", true},
      {"1.4.1", "1.4.0-rc.1", false},
      {"1.3.0", "1.4.0-rc.1", false},
      {"1.4.0", "v1.4.0", false},      // not a version the device can run
      {"1.4.0", "1.4.x", false},
      {"1.4.0", "1..4", false},
      {"1.4.0", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firmware_matches_release(c.running, c.release), c.matches) << c.running << " vs " << c.release;
    // The failure text goes with the same answer.
    EXPECT_EQ(update_not_taken(c.running, c.release).has_value(), !c.matches) << c.running << " vs " << c.release;
  }
  EXPECT_EQ(update_not_taken("1.2.0", "1.3.0"),
            "The device still runs 1.2.0 after installing 1.3.0, so that update did not take.");
}

}  // namespace
}  // namespace marrowby_vi_gui::updater
