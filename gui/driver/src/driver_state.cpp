/*
 * Builds the page text and the log text of check failures by passing each kind on to the error it
 * wraps.
 */
#include "marrowby_vi_gui/driver/driver_state.hpp"

namespace marrowby_vi_gui::driver {

std::string DriverCheckError::message() const {
  switch (kind) {
    case Kind::Fetch: return fetch.message();
    case Kind::Record: return record.message();
    case Kind::Join: return join.message();
  }
  return {};
}

std::string DriverCheckError::log_form() const {
  switch (kind) {
    case Kind::Fetch: return "Fetch(" + fetch.log_form() + ")";
    case Kind::Record: return "Record(" + record.log_form() + ")";
    case Kind::Join: return "Join(" + join.log_form() + ")";
  }
  return {};
}

// Adds which operation failed, so the wrapped messages need not say it: any kind other than Check
// is read as an install.
std::string DriverFailure::message() const {
  if (kind == Kind::Check) return "Could not check for the driver: " + check.message();
  return "Could not install the driver: " + install.message();
}

}  // namespace marrowby_vi_gui::driver
