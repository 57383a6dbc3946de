// The suites the Windows build leaves out, each with the reason: they stand on test tools that
// have no Windows form, so under Wine they are reported here as skipped rather than missing.
#include <gtest/gtest.h>

TEST(LinuxOnly, TheReflashOverTheRomLoaderSimulator) {
  GTEST_SKIP() << "the ROM loader simulator speaks over a pty, which has no Windows form "
                  "(the device client's reflash suites: boot road, flash over serial, reflash steps, reflash, ROM flasher)";
}

TEST(LinuxOnly, TheUpdateStepsAndTheUpdaterOnSimulatedBoards) {
  GTEST_SKIP() << "their boards' boot mode is the ROM loader simulator on a pty, which has no Windows form "
                  "(marrowby_vi_gui_updater_steps_tests, marrowby_vi_gui_updater_tests)";
}

TEST(LinuxOnly, TheCarriedBootloaderCheck) {
  GTEST_SKIP() << "it runs CMake as a child process through posix_spawn (bootloader_image_test)";
}

TEST(LinuxOnly, TheDriverSuitesOnSignedInstallerFixtures) {
  GTEST_SKIP() << "the fixtures are made and checked by Linux tools (openssl, wixl, osslsigncode); "
                  "the lane makes them ahead and the Win32 side's tests here use them with WinVerifyTrust "
                  "(marrowby_vi_gui_driver_tests)";
}

TEST(LinuxOnly, TheDesktopPortalAppearance) {
  GTEST_SKIP() << "it runs its own D-Bus session and desktop portal, which Windows has not (portal_test)";
}

TEST(LinuxOnly, TheOutsideTextThatNamesAFile) {
  GTEST_SKIP() << "it watches its folder with inotify and holds a FIFO no one writes to, which Windows has not "
                  "(outside_text_test's hover cases)";
}
