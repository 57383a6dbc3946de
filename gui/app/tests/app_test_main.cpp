// The app tests' main: the offscreen platform; each test starts the app through run_app,
// which makes its own QApplication.
#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // No desktop portal in tests: the appearance comes from fakes.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
