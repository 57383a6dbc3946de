/*
 * Builds the text forms of an Error, a plain one and one for logs, both of which leave out a code
 * of 0.
 */
#include "platform/usb/error.hpp"

#include <fmt/format.h>

namespace platform::usb {

std::string kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Io: return "Io";
    case Error::Kind::InvalidArgument: return "InvalidArgument";
    case Error::Kind::Access: return "Access";
    case Error::Kind::NoDevice: return "NoDevice";
    case Error::Kind::NotFound: return "NotFound";
    case Error::Kind::Busy: return "Busy";
    case Error::Kind::Timeout: return "Timeout";
    case Error::Kind::Overflow: return "Overflow";
    case Error::Kind::Stall: return "Stall";
    case Error::Kind::NotSupported: return "NotSupported";
    case Error::Kind::Other: return "Other";
  }
  return "Other";
}

std::string Error::message() const {
  // For example, "device disconnected" with code 19 reads "device disconnected (error 19)".
  if (os_code != 0) return fmt::format("{} (error {})", description, os_code);
  return description;
}

std::string Error::log_form() const {
  // The {:?} format quotes and escapes the description, so it stays on one line.
  if (os_code != 0) return fmt::format("{}({:?}, {})", kind_name(kind), description, os_code);
  return fmt::format("{}({:?})", kind_name(kind), description);
}

}  // namespace platform::usb
