// The Qt tests' main: the offscreen platform, one QApplication for the whole run.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // No desktop portal in tests: the appearance comes from fakes.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  ::testing::InitGoogleTest(&argc, argv);
  int qargc = 1;
  char* qargv[] = {argv[0], nullptr};
  QApplication app(qargc, qargv);
  return RUN_ALL_TESTS();
}
