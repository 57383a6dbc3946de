// A COM port through Win32: opened exclusively with CreateFileW, set to 115200 8N1 with no flow
// control and no character handling, and read and written with per-call COMMTIMEOUTS that give
// the same waits as the termios side.
#include "platform/serial/serial_port.hpp"
#include "win32_error.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace platform::serial {

namespace {

constexpr int kDtr = 0;
constexpr int kRts = 1;

HANDLE handle_of(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// "COM7" and "\\.\COM7" both name the port; the device namespace is what reaches COM10 and up.
std::wstring device_path(const std::string& name) {
  if (name.rfind("\\\\.\\", 0) == 0) return wide(name);
  return L"\\\\.\\" + wide(name);
}

SerialError io_error(DWORD err) {
  // A USB port pulled out under an open handle fails its I/O with one of these.
  switch (err) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_OPERATION_ABORTED:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
      return win32_error(SerialError::Kind::Closed, err);
    default:
      return win32_error(SerialError::Kind::Io, err);
  }
}

// A wait in whole milliseconds that COMMTIMEOUTS can carry: 1 to MAXDWORD - 1.
DWORD wait_ms(std::chrono::milliseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(d.count(), MAXDWORD - 1));
}

SerialError not_open() { return SerialError{SerialError::Kind::Closed, 0, "the port is not open"}; }

}  // namespace

tl::expected<SerialPort, SerialError> SerialPort::open(const std::string& name) {
  // No sharing: a port another program holds fails with access denied.
  HANDLE h = CreateFileW(device_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    auto kind = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? SerialError::Kind::NotFound
                : (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) ? SerialError::Kind::Busy
                                                                                  : SerialError::Kind::Open;
    return tl::unexpected(win32_error(kind, err));
  }
  SerialPort port(reinterpret_cast<std::intptr_t>(h), name);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return tl::unexpected(win32_error(SerialError::Kind::Open, GetLastError()));
  dcb.BaudRate = kBaud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  // Both lines up, as opening a tty leaves them; the flasher drives them itself from here.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(h, &dcb)) return tl::unexpected(win32_error(SerialError::Kind::Open, GetLastError()));
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return port;
}

SerialPort::SerialPort(SerialPort&& o) noexcept : fd_(std::exchange(o.fd_, kClosed)), name_(std::move(o.name_)) {}

SerialPort& SerialPort::operator=(SerialPort&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, kClosed);
    name_ = std::move(o.name_);
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() {
  if (fd_ != kClosed) {
    CloseHandle(handle_of(fd_));
    fd_ = kClosed;
  }
}

tl::expected<std::size_t, SerialError> SerialPort::read(std::span<std::uint8_t> buf,
                                                        std::chrono::milliseconds timeout) {
  if (fd_ == kClosed) return tl::unexpected(not_open());
  if (buf.empty()) return 0;
  const HANDLE h = handle_of(fd_);
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), MAXDWORD));
  // Whatever has arrived, at once. The one-call form of "what is there, else wait for a byte"
  // (both MAXDWORD) is not kept by every serial stack, so the wait is a read of one byte.
  auto read_now = [&](std::uint8_t* to, DWORD n) -> tl::expected<DWORD, SerialError> {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(h, &t)) return tl::unexpected(io_error(GetLastError()));
    DWORD got = 0;
    if (!ReadFile(h, to, n, &got, nullptr)) return tl::unexpected(io_error(GetLastError()));
    return got;
  };
  auto first = read_now(buf.data(), want);
  if (!first) return tl::unexpected(first.error());
  const DWORD ms = wait_ms(timeout);
  if (*first > 0 || ms == 0) return static_cast<std::size_t>(*first);

  COMMTIMEOUTS t{};
  t.ReadTotalTimeoutConstant = ms;
  if (!SetCommTimeouts(h, &t)) return tl::unexpected(io_error(GetLastError()));
  DWORD got = 0;
  if (!ReadFile(h, buf.data(), 1, &got, nullptr)) return tl::unexpected(io_error(GetLastError()));
  if (got == 0 || want == 1) return static_cast<std::size_t>(got);
  auto rest = read_now(buf.data() + 1, want - 1);
  if (!rest) return tl::unexpected(rest.error());
  return static_cast<std::size_t>(1 + *rest);
}

tl::expected<void, SerialError> SerialPort::write_all(std::span<const std::uint8_t> bytes,
                                                      std::chrono::milliseconds timeout) {
  if (fd_ == kClosed) return tl::unexpected(not_open());
  // Each write waits up to the time-out for the line to take its bytes; one that takes none
  // in that time has run out of room. A wait of 0 would mean no limit, so it is 1 ms at least.
  COMMTIMEOUTS t{};
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = std::max<DWORD>(wait_ms(timeout), 1);
  if (!SetCommTimeouts(handle_of(fd_), &t)) return tl::unexpected(io_error(GetLastError()));
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    if (!WriteFile(handle_of(fd_), bytes.data(), want, &put, nullptr)) return tl::unexpected(io_error(GetLastError()));
    if (put == 0) {
      return tl::unexpected(SerialError{SerialError::Kind::Io, WAIT_TIMEOUT, "the line took no more data in time"});
    }
    bytes = bytes.subspan(put);
  }
  return {};
}

void SerialPort::discard_input() {
  if (fd_ != kClosed) PurgeComm(handle_of(fd_), PURGE_RXCLEAR);
}

tl::expected<void, SerialError> SerialPort::set_line(int bit, bool on) {
  if (fd_ == kClosed) return tl::unexpected(not_open());
  DWORD f = bit == kDtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
  if (!EscapeCommFunction(handle_of(fd_), f)) return tl::unexpected(win32_error(SerialError::Kind::Io, GetLastError()));
  return {};
}

tl::expected<void, SerialError> SerialPort::set_dtr(bool on) { return set_line(kDtr, on); }
tl::expected<void, SerialError> SerialPort::set_rts(bool on) { return set_line(kRts, on); }

}  // namespace platform::serial
