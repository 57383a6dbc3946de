// A build with no serial backend for its system: it lists no ports and opens none, so the
// boot-mode port lookup finds nothing rather than failing the build.
#include "platform/serial/port_lister.hpp"
#include "platform/serial/serial_port.hpp"

#include <utility>

namespace platform::serial {

namespace {
// The one error that opening, I/O and line changes give here; os_error is 0 because no system call
// was made.
SerialError unavailable() {
  return SerialError{SerialError::Kind::Open, 0, "no serial port support in this build"};
}
}  // namespace

// Gives the same result as the definition in port_info.cpp. A program can link only one of the
// two.
PortInfo PortInfo::usb_port(std::string name, std::uint16_t vid, std::uint16_t pid,
                            std::optional<std::string> serial) {
  PortInfo p;
  p.name = std::move(name);
  p.type = PortType::Usb;
  p.usb = UsbDetails{vid, pid, std::move(serial), std::nullopt, std::nullopt};
  return p;
}

// An empty list and not an error, so callers see a system without ports.
tl::expected<PortList, SerialError> SystemPortLister::list_ports() { return PortList{}; }

std::shared_ptr<PortLister> system_port_lister() { return std::make_shared<SystemPortLister>(); }

// Since this always fails, and nothing else here makes a port with a descriptor, fd_ stays -1 in
// each SerialPort of such a build.
tl::expected<SerialPort, SerialError> SerialPort::open(const std::string&) {
  return tl::unexpected(unavailable());
}

SerialPort::SerialPort(SerialPort&& o) noexcept : fd_(std::exchange(o.fd_, -1)), name_(std::move(o.name_)) {}
// Nothing to close first, as neither side can hold a descriptor.
SerialPort& SerialPort::operator=(SerialPort&& o) noexcept {
  fd_ = std::exchange(o.fd_, -1);
  name_ = std::move(o.name_);
  return *this;
}
SerialPort::~SerialPort() = default;

// Fails at once instead of waiting out the timeout, so a loop around it gets no pause.
tl::expected<std::size_t, SerialError> SerialPort::read(std::span<std::uint8_t>, std::chrono::milliseconds) {
  return tl::unexpected(unavailable());
}
tl::expected<void, SerialError> SerialPort::write_all(std::span<const std::uint8_t>, std::chrono::milliseconds) {
  return tl::unexpected(unavailable());
}
// Has no result to report an error through, so it does nothing.
void SerialPort::discard_input() {}
tl::expected<void, SerialError> SerialPort::set_dtr(bool) { return tl::unexpected(unavailable()); }
tl::expected<void, SerialError> SerialPort::set_rts(bool) { return tl::unexpected(unavailable()); }
tl::expected<void, SerialError> SerialPort::set_line(int, bool) { return tl::unexpected(unavailable()); }
void SerialPort::close() { fd_ = -1; }

}  // namespace platform::serial
