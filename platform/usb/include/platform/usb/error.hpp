#pragma once
// The failure of a USB operation, as every backend reports it.
#include <string>

namespace platform::usb {

struct Error {
  enum class Kind {
    Io,               // the transfer or request failed on the bus
    InvalidArgument,  // the caller asked for something the device does not have
    Access,           // the system refused (permissions)
    NoDevice,         // the device is gone
    NotFound,         // no such device, interface or endpoint
    Busy,             // another program holds it
    Timeout,
    Overflow,
    Stall,            // the endpoint halted
    NotSupported,
    Other,
  };
  Kind kind = Kind::Other;
  std::string description;  // a sentence fragment in lower case, e.g. "device disconnected"
  int os_code = 0;          // the operating system's error code, 0 when there is none

  // The description, then " (error N)" when the system gave a code.
  std::string message() const;
  // The kind, the description and the code, e.g. NoDevice("device disconnected", 19).
  std::string log_form() const;

  static Error make(Kind kind, std::string description, int os_code = 0) {
    return Error{kind, std::move(description), os_code};
  }
};

std::string kind_name(Error::Kind kind);

}  // namespace platform::usb
