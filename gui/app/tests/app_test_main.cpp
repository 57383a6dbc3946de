// The app tests' main: the offscreen platform; each test starts the app through run_app,
// which makes its own QApplication.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // No desktop portal in tests: the appearance comes from fakes.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
