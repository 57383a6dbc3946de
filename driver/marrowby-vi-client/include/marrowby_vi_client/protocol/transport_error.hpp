#pragma once
// The error of every request operation.
#include "marrowby_vi_client/protocol/request_code.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace marrowby_vi_client::protocol {

struct TransportError {
  enum class Kind { Closed, InvalidFrame, UnexpectedControl, Overloaded, Timeout, PayloadTooLarge, LayoutMismatch };

  Kind kind = Kind::Closed;
  std::chrono::nanoseconds duration{};  // Timeout: the time-out that passed
  std::size_t payload_size = 0;         // PayloadTooLarge
  RequestCode code{};                   // LayoutMismatch

  static TransportError closed() { return {Kind::Closed}; }
  static TransportError invalid_frame() { return {Kind::InvalidFrame}; }
  static TransportError unexpected_control() { return {Kind::UnexpectedControl}; }
  static TransportError overloaded() { return {Kind::Overloaded}; }
  static TransportError timeout(std::chrono::nanoseconds d) { return {Kind::Timeout, d}; }
  static TransportError payload_too_large(std::size_t n) { return {Kind::PayloadTooLarge, {}, n}; }
  static TransportError layout_mismatch(RequestCode c) { return {Kind::LayoutMismatch, {}, 0, c}; }

  // The user form, e.g. "No response from the device within 3s".
  std::string message() const;
  // The variant with its field: Closed, Timeout(3s), PayloadTooLarge(5000),
  // LayoutMismatch(System(GetBootImages)).
  std::string log_form() const;

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// Appends the user form to `sink`.
void fmt_transport_error(const TransportError& error, std::string& sink);

}  // namespace marrowby_vi_client::protocol
