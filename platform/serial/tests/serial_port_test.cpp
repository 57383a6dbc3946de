/*
 * Drives SerialPort over a real pty: the port opens the slave end by name, while the test plays
 * the device on the master end. Each test makes its own Pty, so no line state carries over between
 * tests. On Windows a single skipped test takes their place.
 */
#include "platform/serial/serial_port.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
TEST(SerialPort, RunsOnAPty) {
  GTEST_SKIP() << "these tests drive a pty, which has no Windows form";
}
#else
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::serial::SerialError;
using platform::serial::SerialPort;

namespace {

// The far end of a real pty, standing in for a device on the line.
struct Pty {
  int master = -1;
  // Held open beside the port's own descriptor, so the line keeps a slave end until a test closes
  // it.
  int slave = -1;
  std::string name;
  Pty() {
    char buf[128];
    if (::openpty(&master, &slave, buf, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    name = buf;
  }
  ~Pty() {
    close_master();
    if (slave >= 0) ::close(slave);
  }
  void close_master() {
    if (master >= 0) ::close(master);
    // Marks it closed, so the destructor does not close the same number again.
    master = -1;
  }
  // Blocks with no time-out until n bytes, end of file or an error, so a port that drops bytes
  // hangs here instead of failing.
  std::vector<std::uint8_t> read_master(std::size_t n) {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
      std::uint8_t b[256];
      ssize_t r = ::read(master, b, std::min(sizeof b, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), b, b + r);
    }
    return out;
  }
};

// Gathers at least n bytes, since one read may return only part of them. A read that times out
// adds nothing and the loop goes on, for at most 200 rounds of 50 ms, about 10 seconds; an error
// ends it early with what has come.
std::vector<std::uint8_t> read_exactly(SerialPort& port, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 200 && out.size() < n; ++i) {
    std::array<std::uint8_t, 256> buf{};
    auto r = port.read(buf, 50ms);
    if (!r) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(*r));
  }
  return out;
}

}  // namespace

TEST(SerialPort, CarriesEveryByteValueUnchangedBothWays) {
  Pty pty;
  auto port = SerialPort::open(pty.name);
  ASSERT_TRUE(port) << port.error().log_form();
  // All 256 values, because a terminal left in its usual mode would alter or swallow some, such as
  // 0x0A, 0x0D, 0x03 or 0x11.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

  ASSERT_TRUE(port->write_all(all, 1s));
  EXPECT_EQ(pty.read_master(all.size()), all);

  ASSERT_EQ(::write(pty.master, all.data(), all.size()), 256);
  EXPECT_EQ(read_exactly(*port, all.size()), all);
}

TEST(SerialPort, ReadWithNothingThereReturnsNoBytesAfterItsTimeout) {
  Pty pty;
  auto port = SerialPort::open(pty.name);
  ASSERT_TRUE(port);
  std::array<std::uint8_t, 16> buf{};
  auto r = port->read(buf, 20ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
}

TEST(SerialPort, ASecondOpenOfAHeldPortIsBusyUntilTheFirstCloses) {
  Pty pty;
  auto first = SerialPort::open(pty.name);
  ASSERT_TRUE(first);
  // Busy must come even within one process, and the fixture's own slave descriptor does not count
  // as a holder.
  auto second = SerialPort::open(pty.name);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, SerialError::Kind::Busy);
  EXPECT_EQ(second.error().log_form().rfind("Busy(", 0), 0u) << second.error().log_form();
  first->close();
  EXPECT_TRUE(SerialPort::open(pty.name));
}

TEST(SerialPort, OpeningAMissingPortIsNotFound) {
  auto port = SerialPort::open("/dev/tty-marrowby-does-not-exist");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().kind, SerialError::Kind::NotFound);
  EXPECT_FALSE(port.error().message().empty());
}

TEST(SerialPort, ALineWhoseFarEndClosedReadsAsClosed) {
  Pty pty;
  auto port = SerialPort::open(pty.name);
  ASSERT_TRUE(port);
  ::close(pty.slave);
  // The slave was closed by hand, so this keeps the destructor from closing that number twice.
  pty.slave = -1;
  pty.close_master();
  std::array<std::uint8_t, 16> buf{};
  // A vanished far end must be an error, not the zero bytes that a quiet line gives.
  auto r = port->read(buf, 200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SerialError::Kind::Closed);
}

TEST(SerialPort, ModemLinesOnAPtyFailWithoutHarmingTheLine) {
  Pty pty;
  auto port = SerialPort::open(pty.name);
  ASSERT_TRUE(port);
  // A pty has no modem-control lines: the change fails, and the port still carries data.
  auto dtr = port->set_dtr(true);
  auto rts = port->set_rts(false);
  // Passes when at least one of the two changes fails.
  EXPECT_FALSE(dtr && rts);
  const std::vector<std::uint8_t> hello{'h', 'i'};
  ASSERT_TRUE(port->write_all(hello, 1s));
  EXPECT_EQ(pty.read_master(2), hello);
}

#endif  // _WIN32
