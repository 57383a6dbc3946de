// COM ports through Win32 under Wine: the SetupAPI listing, and a port opened with CreateFileW
// at 115200 8N1. No USB device reaches Wine, so the line under test is a pty that the lane
// script maps to a COM name (MVI_SERIAL_ECHO_PORT) with an echo on its far end.
#include <platform/serial/port_lister.hpp>
#include <platform/serial/serial_port.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::serial::SerialError;
using platform::serial::SerialPort;

namespace {

std::string echo_port() {
  const char* name = std::getenv("MVI_SERIAL_ECHO_PORT");
  return name ? name : "";
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would end
// only the helper, and the test would go on with an empty port name.
#define REQUIRE_ECHO_PORT()                                                                    \
  if (echo_port().empty()) GTEST_SKIP() << "no COM port mapped to a pty (scripts/windows-lane " \
                                           "sets MVI_SERIAL_ECHO_PORT)"

// Wine's ntdll exports this function and Windows' does not. ntdll is mapped into every process, so
// the handle needs no load and no release.
bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Reads until `n` bytes came or a read of 30 s brought nothing (only a hung line ends there).
std::vector<std::uint8_t> read_up_to(SerialPort& port, std::size_t n) {
  // The result can be longer than `n`, since a read may take up to 256 bytes whatever is still
  // wanted; surplus bytes then show in the caller's comparison. An error or a time-out gives a
  // short result instead.
  std::vector<std::uint8_t> out;
  while (out.size() < n) {
    std::array<std::uint8_t, 256> buf{};
    auto r = port.read(buf, 30s);
    if (!r || *r == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(*r));
  }
  return out;
}

TEST(WinSerialPorts, TheSetupApiListingSucceedsAndShowsNoUsbPortUnderWine) {
  auto ports = platform::serial::system_port_lister()->list_ports();
  ASSERT_TRUE(ports) << ports.error().log_form();
  // An empty list passes too; the loop only judges ports that are listed.
  for (const auto& p : *ports) {
    EXPECT_FALSE(p.name.empty());
    EXPECT_NE(p.type, platform::serial::PortType::Usb) << p.name;
  }
}

TEST(WinSerialPorts, OpeningAComPortThatIsNotThereIsNotFound) {
  for (std::string name : {"COM231", "\\\\.\\COM231"}) {
    auto port = SerialPort::open(name);
    ASSERT_FALSE(port) << name;
    EXPECT_EQ(port.error().kind, SerialError::Kind::NotFound) << port.error().log_form();
    EXPECT_NE(port.error().os_error, 0);
    EXPECT_FALSE(port.error().message().empty());
  }
}

TEST(WinSerialPorts, APortCarriesEveryByteValueUnchangedBothWays) {
  REQUIRE_ECHO_PORT();
  auto port = SerialPort::open(echo_port());
  ASSERT_TRUE(port) << port.error().log_form();
  std::vector<std::uint8_t> all(1024);
  // The index wraps at 256, so each byte value is sent four times. Among them are 0x11, 0x13 and
  // 0x0D, which flow control or newline translation on the line would swallow or change.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(port->write_all(all, 30s));
  EXPECT_EQ(read_up_to(*port, all.size()), all);
}

TEST(WinSerialPorts, AReadWithNothingThereReturnsNoBytesAfterItsTimeout) {
  REQUIRE_ECHO_PORT();
  auto port = SerialPort::open(echo_port());
  ASSERT_TRUE(port) << port.error().log_form();
  std::array<std::uint8_t, 16> buf{};
  // A time-out is a success with a count of zero, not an error, both for a pure poll (0 ms) and
  // for a real wait.
  for (auto wait : {0ms, 20ms}) {
    auto r = port->read(buf, wait);
    ASSERT_TRUE(r) << r.error().log_form();
    EXPECT_EQ(*r, 0u);
  }
  // A read returns what came without waiting out its time-out for a full buffer.
  const std::array<std::uint8_t, 3> bytes{1, 2, 3};
  ASSERT_TRUE(port->write_all(bytes, 30s));
  std::vector<std::uint8_t> got;
  // The three bytes may come in pieces, so reads are joined until all are there. Only the first *r
  // bytes of buf belong to the current read; the rest are left from before.
  while (got.size() < bytes.size()) {
    auto r = port->read(buf, 60s);
    ASSERT_TRUE(r) << r.error().log_form();
    ASSERT_GT(*r, 0u) << "a minute passed with the echo's bytes unread";
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(*r));
  }
  EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(WinSerialPorts, ASecondOpenOfAHeldPortIsBusyUntilTheFirstCloses) {
  REQUIRE_ECHO_PORT();
  auto first = SerialPort::open(echo_port());
  ASSERT_TRUE(first) << first.error().log_form();
  // The prefixed spelling must lead to the same device as the bare one that `first` holds.
  auto second = SerialPort::open("\\\\.\\" + echo_port());
  // The skip ends the test here, so the close and reopen below are checked only where the second
  // open was refused.
  if (second && under_wine()) {
    GTEST_SKIP() << "Wine lets a second handle open a COM port; Windows' serial drivers refuse it";
  }
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, SerialError::Kind::Busy) << second.error().log_form();
  // Closed by hand while `first` is still in scope: the port must be free at once, not only when
  // the object is destroyed.
  first->close();
  EXPECT_FALSE(first->is_open());
  auto again = SerialPort::open(echo_port());
  EXPECT_TRUE(again) << again.error().log_form();
}

TEST(WinSerialPorts, AClosedPortRefusesIoAsClosed) {
  // Never opened, so no COM port is needed and the test runs without the echo.
  SerialPort port;
  std::array<std::uint8_t, 4> buf{};
  auto r = port.read(buf, 1ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SerialError::Kind::Closed);
  auto w = port.write_all(buf, 1ms);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, SerialError::Kind::Closed);
  EXPECT_FALSE(port.set_dtr(true));
}

}  // namespace
