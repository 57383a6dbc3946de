/*
 * Words a TransportError in two ways: as a sentence for the person at the screen and as a short
 * name for logs. Both switch on kind and read just the field that belongs to it: duration for a
 * time-out, payload_size for a payload that is too large, code for a layout mismatch. For other
 * kinds those fields play no part in the text. message() builds its string through
 * fmt_transport_error().
 */
#include "marrowby_vi_client/protocol/transport_error.hpp"

#include "marrowby_vi_client/transport/packet_header.hpp"
#include "platform/log/duration_text.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::protocol {

// Appends to sink without clearing it, so a caller can put its own words in front. A kind that no
// case names leaves sink as it was.
void fmt_transport_error(const TransportError& error, std::string& sink) {
  using Kind = TransportError::Kind;
  switch (error.kind) {
    case Kind::Closed: sink += "The connection to the device closed"; return;
    case Kind::InvalidFrame: sink += "The received frame was invalid"; return;
    case Kind::UnexpectedControl: sink += "The control byte recieved was not expected"; return;
    case Kind::Overloaded: sink += "Header overload bit was set"; return;
    case Kind::Timeout:
      sink += fmt::format("No response from the device within {}", platform::log::format_duration_short(error.duration));
      return;
    case Kind::PayloadTooLarge:
      sink += fmt::format("The request payload is {} bytes, more than the {} a packet carries", error.payload_size,
                          transport::MAX_PAYLOAD);
      return;
    case Kind::LayoutMismatch:
      sink += fmt::format(
          "The device's firmware lays out {} differently from this software, so it wasn't sent. Update the "
          "firmware and this software to versions that match",
          format_request_code(error.code));
      return;
  }
}

std::string TransportError::message() const {
  std::string out;
  fmt_transport_error(*this, out);
  return out;
}

// Keeps the numbers next to the name, so a refused payload of 5000 bytes logs as
// PayloadTooLarge(5000).
std::string TransportError::log_form() const {
  switch (kind) {
    case Kind::Closed: return "Closed";
    case Kind::InvalidFrame: return "InvalidFrame";
    case Kind::UnexpectedControl: return "UnexpectedControl";
    case Kind::Overloaded: return "Overloaded";
    case Kind::Timeout: return fmt::format("Timeout({})", platform::log::format_duration_short(duration));
    case Kind::PayloadTooLarge: return fmt::format("PayloadTooLarge({})", payload_size);
    case Kind::LayoutMismatch: return fmt::format("LayoutMismatch({})", format_request_code(code));
  }
  // Reached only by a kind that no case above names.
  return "Closed";
}

}  // namespace marrowby_vi_client::protocol
