#pragma once
// How one send to the collector failed, and the seam the exporters send through.
#include "opentelemetry_faro/exporter/payload.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace opentelemetry_faro::exporter {

struct HttpFailure {
  std::string text;  // the HTTP client's own error text
  bool built = true; // false: nothing was sent, the request could not be made
};

struct PayloadRejected {
  std::uint16_t status = 0;
  std::string body;
};

class CollectorError {
 public:
  CollectorError(HttpFailure f) : kind_(std::move(f)) {}
  CollectorError(PayloadRejected r) : kind_(std::move(r)) {}

  static CollectorError unbuildable(std::string text) { return HttpFailure{std::move(text), false}; }
  static CollectorError failed(std::string text) { return HttpFailure{std::move(text), true}; }

  // Whether the same payload may get through later.
  bool is_retryable() const;
  std::string message() const;
  std::string log_form() const;

  const HttpFailure* http_failure() const { return std::get_if<HttpFailure>(&kind_); }
  const PayloadRejected* rejected() const { return std::get_if<PayloadRejected>(&kind_); }

 private:
  std::variant<HttpFailure, PayloadRejected> kind_;
};

// "503 Service Unavailable", or "599 <unknown status code>".
std::string status_text(std::uint16_t status);

// Sends one payload; what the exporters talk to. `CollectorClient` is the real one.
class PayloadSender {
 public:
  virtual ~PayloadSender() = default;
  virtual tl::expected<void, CollectorError> send_payload(const TelemetryPayload& payload) = 0;
};

}  // namespace opentelemetry_faro::exporter
