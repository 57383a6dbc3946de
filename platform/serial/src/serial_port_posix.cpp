/*
 * Drives a serial port through a non-blocking file descriptor, so all waiting for data or room
 * happens in poll. Opening wraps the descriptor in a SerialPort before locking and configuring it,
 * and any later failure closes it through the destructor. A descriptor of -1 marks a port that
 * owns nothing, and the I/O methods check for it before they touch the system.
 */
#include "platform/serial/serial_port.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace platform::serial {

namespace {

SerialError io_error(int err) {
  // A pty whose other end has gone reads EIO; a USB port that vanished gives ENXIO or ENODEV.
  if (err == EIO || err == ENXIO || err == ENODEV) {
    return SerialError::from_errno(SerialError::Kind::Closed, err);
  }
  return SerialError::from_errno(SerialError::Kind::Io, err);
}

// A negative timeout would make poll wait for ever, so it becomes 0, a check without waiting. Long
// ones are capped at 1,000,000,000 ms, about 11 days, which fits an int.
int poll_ms(std::chrono::milliseconds d) {
  if (d.count() <= 0) return 0;
  if (d.count() > 1'000'000'000) return 1'000'000'000;
  return static_cast<int>(d.count());
}

}  // namespace

tl::expected<SerialPort, SerialError> SerialPort::open(const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the port from becoming
  // the controlling terminal, and O_CLOEXEC keeps the descriptor, and the lock with it, out of
  // programs this process starts.
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    auto kind = err == ENOENT ? SerialError::Kind::NotFound
                : err == EBUSY ? SerialError::Kind::Busy
                               : SerialError::Kind::Open;
    return tl::unexpected(SerialError::from_errno(kind, err));
  }
  SerialPort port(fd, name);
  // An advisory lock that every open of ours takes. TIOCEXCL alone does not stop a second
  // open by root, nor on a pty's other openers, so the lock is what makes "in use" reliable.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    auto kind = err == EWOULDBLOCK ? SerialError::Kind::Busy : SerialError::Kind::Open;
    // A held lock is reported as EWOULDBLOCK; storing EBUSY instead gives the same code and
    // wording as a port the system itself calls busy.
    return tl::unexpected(SerialError::from_errno(kind, err == EWOULDBLOCK ? EBUSY : err));
  }
  (void)::ioctl(fd, TIOCEXCL);

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return tl::unexpected(SerialError::from_errno(SerialError::Kind::Open, errno));
  ::cfmakeraw(&tio);
  // CSIZE is a mask of several bits, so the old size is cleared before CS8 is set.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem status lines, so a missing carrier does not count as a hang-up; CREAD
  // turns the receiver on.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    return tl::unexpected(SerialError::from_errno(SerialError::Kind::Open, errno));
  }
  ::tcflush(fd, TCIOFLUSH);
  return port;
}

SerialPort::SerialPort(SerialPort&& o) noexcept : fd_(std::exchange(o.fd_, -1)), name_(std::move(o.name_)) {}

SerialPort& SerialPort::operator=(SerialPort&& o) noexcept {
  if (this != &o) {
    // Without this the old descriptor and its lock would leak. The check above stops a self-move
    // from closing its own port.
    close();
    fd_ = std::exchange(o.fd_, -1);
    name_ = std::move(o.name_);
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // drops the lock with it
    fd_ = -1;
  }
}

tl::expected<std::size_t, SerialError> SerialPort::read(std::span<std::uint8_t> buf,
                                                        std::chrono::milliseconds timeout) {
  if (fd_ < 0) return tl::unexpected(SerialError{SerialError::Kind::Closed, 0, "the port is not open"});
  // Reading into an empty buffer yields 0, which further down would be taken for a closed line.
  if (buf.empty()) return 0;
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  int r = ::poll(&p, 1, poll_ms(timeout));
  if (r < 0) {
    // A signal ends the wait early and looks like a timeout, so 0 bytes can come back before the
    // time is up.
    if (errno == EINTR) return 0;
    return tl::unexpected(io_error(errno));
  }
  if (r == 0) return 0;
  // Also reached when poll reports only an error or hang-up; the read then tells which.
  ssize_t n = ::read(fd_, buf.data(), buf.size());
  if (n > 0) return static_cast<std::size_t>(n);
  // poll has just reported the port ready, so reading nothing is taken as the end of the line, not
  // as a lack of data.
  if (n == 0) return tl::unexpected(SerialError{SerialError::Kind::Closed, 0, "the line was closed"});
  if (errno == EAGAIN || errno == EINTR) return 0;
  return tl::unexpected(io_error(errno));
}

tl::expected<void, SerialError> SerialPort::write_all(std::span<const std::uint8_t> bytes,
                                                      std::chrono::milliseconds timeout) {
  if (fd_ < 0) return tl::unexpected(SerialError{SerialError::Kind::Closed, 0, "the port is not open"});
  // Writes first and polls only when nothing was taken. The timeout starts anew at each wait: with
  // 100 ms, a line that frees some room every 90 ms does not time out, however long the whole
  // write takes. On an error, part of the bytes may already have gone out.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return tl::unexpected(io_error(errno));
    pollfd p{static_cast<int>(fd_), POLLOUT, 0};
    int r = ::poll(&p, 1, poll_ms(timeout));
    if (r == 0) {
      return tl::unexpected(SerialError{SerialError::Kind::Io, ETIMEDOUT, "the line took no more data in time"});
    }
    if (r < 0 && errno != EINTR) return tl::unexpected(io_error(errno));
    // With a hang-up and no room, poll would return at once each time, so waiting again could not
    // help.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT)) {
      return tl::unexpected(SerialError{SerialError::Kind::Closed, EIO, "the line was closed"});
    }
  }
  return {};
}

void SerialPort::discard_input() {
  // TCIFLUSH drops input only; output still queued is left to go out.
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

tl::expected<void, SerialError> SerialPort::set_line(int bit, bool on) {
  if (fd_ < 0) return tl::unexpected(SerialError{SerialError::Kind::Closed, 0, "the port is not open"});
  int flag = bit;
  // The two requests set or clear just the bits in flag, so changing DTR leaves RTS as it was.
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &flag) != 0) {
    return tl::unexpected(SerialError::from_errno(SerialError::Kind::Io, errno));
  }
  return {};
}

tl::expected<void, SerialError> SerialPort::set_dtr(bool on) { return set_line(TIOCM_DTR, on); }
tl::expected<void, SerialError> SerialPort::set_rts(bool on) { return set_line(TIOCM_RTS, on); }

}  // namespace platform::serial
