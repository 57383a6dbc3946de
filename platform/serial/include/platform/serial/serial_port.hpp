#pragma once
// One open serial port: 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control, raw.
// Opened through termios on Linux, which also serves ptys (libserialport's open refuses those),
// and through CreateFileW on Windows ("COM7" or "\\.\COM7"). The port is held exclusively: a
// second open of the same port fails with Busy.
#include "platform/serial/serial_error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform::serial {

class SerialPort {
 public:
  static constexpr unsigned kBaud = 115200;

  static tl::expected<SerialPort, SerialError> open(const std::string& name);

  SerialPort() = default;
  SerialPort(SerialPort&& o) noexcept;
  SerialPort& operator=(SerialPort&& o) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  bool is_open() const { return fd_ != kClosed; }
  const std::string& name() const { return name_; }

  // Waits up to `timeout` for data and returns what is there (at most buf.size() bytes);
  // 0 bytes means the time ran out. A line that went away is Closed.
  tl::expected<std::size_t, SerialError> read(std::span<std::uint8_t> buf,
                                              std::chrono::milliseconds timeout);
  // Writes all of `bytes`, waiting up to `timeout` for room as it goes.
  tl::expected<void, SerialError> write_all(std::span<const std::uint8_t> bytes,
                                            std::chrono::milliseconds timeout);
  // Drops whatever has been received and not read yet.
  void discard_input();

  // Modem-control lines. They fail where there are none (a pty); callers decide what that means.
  tl::expected<void, SerialError> set_dtr(bool on);
  tl::expected<void, SerialError> set_rts(bool on);

  void close();

 private:
  // A file descriptor on Linux, a HANDLE on Windows; both are -1 when there is none.
  using Native = std::intptr_t;
  static constexpr Native kClosed = -1;
  SerialPort(Native fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  tl::expected<void, SerialError> set_line(int bit, bool on);
  Native fd_ = kClosed;
  std::string name_;
};

}  // namespace platform::serial
