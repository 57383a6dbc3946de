/*
 * Builds SerialErrors from errno values and words them for the log.
 */
#include "platform/serial/serial_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace platform::serial {

SerialError SerialError::from_errno(Kind kind, int err) {
  return SerialError{kind, err, std::strerror(err)};
}

std::string kind_name(SerialError::Kind kind) {
  switch (kind) {
    case SerialError::Kind::List: return "List";
    case SerialError::Kind::NotFound: return "NotFound";
    case SerialError::Kind::Busy: return "Busy";
    case SerialError::Kind::Open: return "Open";
    case SerialError::Kind::Io: return "Io";
    case SerialError::Kind::Closed: return "Closed";
  }
  // Reached only by a value outside the enum; leaving out a default lets the compiler warn about
  // an unhandled kind.
  return "Io";
}

std::string SerialError::log_form() const {
  // An os_error of 0 means there is no system code, so the number is dropped: Closed(the port is
  // not open).
  if (os_error != 0) return fmt::format("{}({}: {})", kind_name(kind), os_error, what);
  return fmt::format("{}({})", kind_name(kind), what);
}

}  // namespace platform::serial
