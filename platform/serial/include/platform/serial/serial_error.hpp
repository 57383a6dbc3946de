#pragma once
// A failure of the serial-port library: listing the ports, opening one, or I/O on it.
#include <string>

namespace platform::serial {

struct SerialError {
  enum class Kind {
    List,      // the system's port listing failed
    NotFound,  // no such port
    Busy,      // another program holds the port
    Open,      // any other failure to open or configure the port
    Io,        // a read, write or line change failed
    Closed,    // the line went away under us
  };
  Kind kind = Kind::Io;
  int os_error = 0;   // errno, when the system gave one
  std::string what;   // the system's wording, or ours

  static SerialError from_errno(Kind kind, int err);

  // The system's wording, e.g. "Device or resource busy".
  std::string message() const { return what; }
  // Busy(16: Device or resource busy)
  std::string log_form() const;
};

std::string kind_name(SerialError::Kind kind);

}  // namespace platform::serial
