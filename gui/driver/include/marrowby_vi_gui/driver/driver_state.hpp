#pragma once
// What the J2534 Driver page shows: the state of a check or an install, and why one failed.
#include "marrowby_vi_gui/driver/install_error.hpp"

#include <marrowby_vi_releases/records.hpp>
#include <platform/http/client.hpp>
#include <platform/runtime/task.hpp>

#include <optional>
#include <string>
#include <variant>

namespace marrowby_vi_gui::driver {

using marrowby_vi_releases::DriverRelease;

// Why one check for the latest driver release failed.
struct DriverCheckError {
  enum class Kind { Fetch, Record, Join };
  Kind kind = Kind::Fetch;
  platform::http::HttpError fetch;            // Fetch
  marrowby_vi_releases::RecordError record;   // Record
  platform::runtime::JoinError join;          // Join

  static DriverCheckError fetch_failed(platform::http::HttpError e) { return {Kind::Fetch, std::move(e), {}, {}}; }
  static DriverCheckError record_failed(marrowby_vi_releases::RecordError e) { return {Kind::Record, {}, std::move(e), {}}; }
  static DriverCheckError join_failed(platform::runtime::JoinError e) { return {Kind::Join, {}, {}, std::move(e)}; }

  std::string message() const;
  std::string log_form() const;
};

struct DriverFailure {
  enum class Kind { Check, Install };
  Kind kind = Kind::Check;
  DriverCheckError check;
  InstallError install;

  static DriverFailure of_check(DriverCheckError e) { return {Kind::Check, std::move(e), {}}; }
  static DriverFailure of_install(InstallError e) { return {Kind::Install, {}, std::move(e)}; }

  // "Could not check for the driver: {}" or "Could not install the driver: {}".
  std::string message() const;
};

struct Checking {};
struct Checked {
  std::optional<DriverRelease> release;  // none: nothing is published
};
struct Downloading {
  float fraction = 0.0f;
};
struct Installing {};
struct Failed {
  DriverFailure failure;
};

using DriverState = std::variant<Checking, Checked, Downloading, Installing, Failed>;

}  // namespace marrowby_vi_gui::driver
