/*
 * Checks the plain value logic of the update statuses, with no device, server or event loop: which
 * of them count as busy, how full the bootloader bar stands, and which sentence an outcome reads
 * as.
 */
#include "marrowby_vi_gui/updater/update_status.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui::updater {
namespace {

using S = UpdateStatus;

TEST(UpdateStatus, TheBusySetIsTheStatusesThatChangeTheDevice) {
  const std::pair<UpdateStatus, bool> cases[] = {
      {S::Idle{}, false},
      {S::Checking{}, false},
      {S::UpToDate{}, false},
      {S::UpdateAvailable{}, false},
      {S::Downloading{0.5f}, true},
      {S::Writing{0.1f}, true},
      {S::Finalizing{}, true},
      {S::Finishing{30}, true},
      {S::Updated{{"1.2.0", std::nullopt}}, false},
      {S::Unavailable{"no"}, false},
      {S::Bootloader{BootloaderStep::Restarting{}}, true},
      {S::Failed{"x"}, false},
  };
  // Both ends of a run, Updated and Failed, must read as not busy. The log form names the failing
  // row.
  for (const auto& [status, busy] : cases) EXPECT_EQ(is_busy_status(status), busy) << status.log_form();
}

TEST(UpdateStatus, TheBootloaderBarCountsATotalOfZeroAsOne) {
  // 3 of 0 gives 3 / 1 = 3.0, so the fraction is not capped at 1.
  EXPECT_FLOAT_EQ(BootloaderStep(BootloaderStep::Writing{3, 0}).fraction(), 3.0f);
  EXPECT_FLOAT_EQ(BootloaderStep(BootloaderStep::Writing{1, 4}).fraction(), 0.25f);
  EXPECT_FLOAT_EQ(BootloaderStep(BootloaderStep::Checking{}).fraction(), 0.0f);
}

TEST(UpdateOutcome, NamesWhatChanged) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((UpdateOutcome{"2.0.0", std::nullopt}.text()), "✓ Updated to 2.0.0");
  EXPECT_EQ((UpdateOutcome{"2.0.0", "1.1.0"}.text()), "✓ Updated to 2.0.0, and its recovery firmware to 1.1.0");
  EXPECT_EQ((UpdateOutcome{std::nullopt, "1.1.0"}.text()), "✓ Recovery firmware updated to 1.1.0");
}

}  // namespace
}  // namespace marrowby_vi_gui::updater
