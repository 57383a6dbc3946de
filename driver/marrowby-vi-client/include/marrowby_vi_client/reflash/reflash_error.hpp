#pragma once
// Why a serial reflash failed: one variant per step, each with its own sentence; the cause,
// where there is one, is the wrapped error.
#include "marrowby_vi_client/protocol/system/system_request_error.hpp"
#include "marrowby_vi_client/reflash/flash_over_serial.hpp"
#include "platform/runtime/task.hpp"
#include "platform/serial/serial_error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace marrowby_vi_client::reflash {

struct ReflashError {
  enum class Kind { SystemInfo, Restart, ListPorts, NoBootPort, Write, Panicked, NotBack, Check, NotTaken };
  Kind kind = Kind::NotTaken;
  std::uint64_t seconds = 0;                            // NoBootPort, NotBack
  std::optional<platform::serial::SerialError> serial;  // ListPorts
  std::optional<SerialFlashError> write;                // Write
  std::optional<platform::runtime::JoinError> join;     // Panicked
  std::optional<protocol::system::SystemRequestError> request;  // SystemInfo, Restart, Check

  // The variant's own sentence, e.g. "Writing the bootloader failed".
  std::string text() const;
  // The sentence and its cause.
  std::string message() const;
  // The variant name and its content: NoBootPort(60), Write(Connect { ... }), NotTaken.
  std::string log_form() const;
};

}  // namespace marrowby_vi_client::reflash
