// Threads that end while the program runs: the runtime's threads at every stop, and the ones
// the window starts to fill the font list and draw pictures ahead. Everything they touch that
// keeps per-thread state must let them end cleanly. mingw-w64's GCC keeps thread_local objects
// in emulated TLS, whose storage a thread gives back before its thread_local destructors run,
// so a per-thread object with a destructor is destroyed from freed memory. The lane runs these
// with Wine's heap checks, which fill freed memory: such a destructor crashes the test.
#include <platform/log/log.hpp>
#include <platform/log/testing/capture.hpp>

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ThreadExit, ThreadsThatLogEndCleanly) {
  platform::log::testing::ScopedCapture cap;
  for (int i = 0; i < 8; ++i) {
    std::thread([] { platform::log::event(platform::log::Level::Info, "thread_exit", "a thread's last words"); })
        .join();
  }
  EXPECT_EQ(cap->count("a thread's last words"), 8u);
}

TEST(ThreadExit, ThreadsThatMatchFileNamesEndCleanly) {
  // Qt matches file names against wildcards as it lists fonts and loads pictures.
  for (int i = 0; i < 8; ++i) {
    std::thread([] {
      const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(QStringLiteral("*.ttf")));
      EXPECT_TRUE(re.match(QStringLiteral("DejaVuSans.ttf")).hasMatch());
      EXPECT_FALSE(re.match(QStringLiteral("DejaVuSans.pfb")).hasMatch());
    }).join();
  }
}

}  // namespace
