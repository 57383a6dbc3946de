#pragma once
// The error of every typed System request: the device refused it (its status, and for the
// update requests the decoded detail), or the link failed.
#include "marrowby_vi_client/protocol/device_error_code.hpp"
#include "marrowby_vi_client/protocol/system/update_refusal.hpp"
#include "marrowby_vi_client/protocol/transport_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace marrowby_vi_client::protocol::system {

struct SystemRequestError {
  struct Device {
    DeviceErrorCode code;
    std::uint8_t raw;  // the status byte as received
    std::optional<UpdateRefusal> detail;
    bool operator==(const Device&) const = default;
  };
  using Value = std::variant<Device, TransportError>;
  Value value;

  static SystemRequestError device(std::uint8_t status, std::optional<UpdateRefusal> detail = std::nullopt) {
    return {Device{DeviceErrorCode::from_status(status), status, std::move(detail)}};
  }
  static SystemRequestError transport(TransportError e) { return {std::move(e)}; }

  const Device* as_device() const { return std::get_if<Device>(&value); }
  const TransportError* as_transport() const { return std::get_if<TransportError>(&value); }

  // The code's text, then ": " and the detail's text when there is one; or the link's text.
  std::string message() const;
  // "Device { code: UpdateBlockOutOfOrder, raw: 10, detail: WriteUpdateBlock(..) }", "Transport(Closed)".
  std::string log_form() const;
};

}  // namespace marrowby_vi_client::protocol::system
