#pragma once
// Why installing an image failed, by the stage it failed in. The user sees the cause's own
// text (the HTTP client's, the digest check's, the device client's); the log form names the
// stage too.
#include "marrowby_vi_client/protocol/system/system_request_error.hpp"
#include "platform/http/client.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace marrowby_vi_gui::updater {

using marrowby_vi_client::protocol::system::SystemRequestError;
using platform::http::HttpError;

// The downloaded bytes do not match the release's SHA-256.
struct CorruptImage {
  bool operator==(const CorruptImage&) const = default;
};

struct DownloadError {
  std::variant<HttpError, CorruptImage> value;

  static DownloadError fetch(HttpError e) { return {std::move(e)}; }
  static DownloadError corrupt() { return {CorruptImage{}}; }

  // The HTTP client's text, or "The downloaded firmware is corrupt (SHA-256 mismatch)".
  std::string message() const;
  // "Fetch(Status(404))", "Corrupt(CorruptImage)".
  std::string log_form() const;
};

struct InstallError {
  struct Download {
    DownloadError cause;
  };
  struct Prepare {
    SystemRequestError cause;
  };
  // Sending a block, or its reply: a link error or the device's refusal.
  struct Write {
    std::uint32_t offset = 0;
    SystemRequestError cause;
  };
  struct Finalise {
    SystemRequestError cause;
  };
  std::variant<Download, Prepare, Write, Finalise> value;

  std::string message() const;
  // "Download(Fetch(Status(404)))", "Write { offset: 7680, cause: Transport(Closed) }".
  std::string log_form() const;
};

}  // namespace marrowby_vi_gui::updater
