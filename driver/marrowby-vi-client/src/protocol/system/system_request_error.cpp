/*
 * Renders a SystemRequestError as prose with message() and as structured text with log_form().
 * Both try as_device() first and then dereference as_transport() untested, so an error must hold
 * one of the two.
 */
#include "marrowby_vi_client/protocol/system/system_request_error.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::protocol::system {

std::string SystemRequestError::message() const {
  if (const auto* d = as_device()) {
    if (d->detail) return d->code.message() + ": " + d->detail->message();
    return d->code.message();
  }
  return as_transport()->message();
}

std::string SystemRequestError::log_form() const {
  if (const auto* d = as_device()) {
    // Doubled braces print as single ones.
    if (d->detail) return fmt::format("Device {{ code: {}, raw: {}, detail: {} }}", d->code.name(), d->raw, d->detail->log_form());
    return fmt::format("Device {{ code: {}, raw: {} }}", d->code.name(), d->raw);
  }
  return "Transport(" + as_transport()->log_form() + ")";
}

}  // namespace marrowby_vi_client::protocol::system
