/*
 * Words a failed reflash for a person and for the log. kind selects the sentence and decides which
 * optional cause is consulted: request for the steps that talk to the device, serial for listing
 * ports, write for the flash job, join for a job that stopped. text() is the sentence alone,
 * message() adds the cause when there is one, and log_form() nests the cause's own log form.
 */
#include "marrowby_vi_client/reflash/reflash_error.hpp"

#include "platform/error.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::reflash {

std::string ReflashError::text() const {
  switch (kind) {
    case Kind::SystemInfo: return "Couldn't read the board's MAC address";
    case Kind::Restart: return "Couldn't restart it into boot mode";
    case Kind::ListPorts: return "Couldn't list the serial ports";
    case Kind::NoBootPort:
      // seconds holds the configured wait rounded up, not the time that really passed.
      return fmt::format("It didn't show up in boot mode within {} seconds. Unplug it, plug it back in and try again",
                         seconds);
    case Kind::Write: return "Writing the bootloader failed";
    case Kind::Panicked: return "Writing the bootloader stopped unexpectedly";
    case Kind::NotBack: return fmt::format("It didn't come back running the firmware within {} seconds", seconds);
    case Kind::Check: return "Couldn't read which bootloader it booted through";
    case Kind::NotTaken: return "It still boots through a different bootloader after writing it";
  }
  return "The serial reflash failed";
}

std::string ReflashError::message() const {
  switch (kind) {
    case Kind::SystemInfo:
    case Kind::Restart:
    case Kind::Check:
      // The cause is optional, so an error that carries only its kind still gives a full sentence.
      return request ? platform::error::with_cause(text(), *request) : text();
    case Kind::ListPorts: return serial ? platform::error::with_cause(text(), *serial) : text();
    case Kind::Write: return write ? platform::error::with_cause(text(), *write) : text();
    case Kind::Panicked: return join ? platform::error::with_cause(text(), *join) : text();
    // These come from a deadline that passed or a digest that differs, so no lower error exists to
    // add.
    case Kind::NoBootPort:
    case Kind::NotBack:
    case Kind::NotTaken: return text();
  }
  return text();
}

std::string ReflashError::log_form() const {
  // Gives an empty string without a cause, which logs as, for example, Check().
  auto request_log = [&] { return request ? request->log_form() : std::string(); };
  switch (kind) {
    case Kind::SystemInfo: return fmt::format("SystemInfo({})", request_log());
    case Kind::Restart: return fmt::format("Restart({})", request_log());
    case Kind::ListPorts: return fmt::format("ListPorts({})", serial ? serial->log_form() : std::string());
    case Kind::NoBootPort: return fmt::format("NoBootPort({})", seconds);
    case Kind::Write: return fmt::format("Write({})", write ? write->log_form() : std::string());
    case Kind::Panicked: return fmt::format("Panicked({})", join ? join->log_form() : std::string());
    case Kind::NotBack: return fmt::format("NotBack({})", seconds);
    case Kind::Check: return fmt::format("Check({})", request_log());
    case Kind::NotTaken: return "NotTaken";
  }
  return "Unknown";
}

}  // namespace marrowby_vi_client::reflash
