#pragma once
// The app's and the J2534 driver's release records ("marrowby-vi-app/latest.json",
// "marrowby-vi-j2534/latest.json"), the `Manifest` envelope they share with the factory
// manifest, and the task that fetches and reads one record.
#include "marrowby_vi_releases/bucket.hpp"
#include "platform/json/reader.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marrowby_vi_releases {

inline constexpr std::string_view APP_RELEASE_PATH = "marrowby-vi-app/latest.json";
inline constexpr std::string_view DRIVER_RELEASE_PATH = "marrowby-vi-j2534/latest.json";

// A downloadable file: its address and its SHA-256 (both required).
struct Download {
  std::string href;
  std::string sha256;
  bool operator==(const Download&) const = default;
};

struct Downloads {
  Download macos;
  Download windows_x64;      // "windows-x64"
  Download windows_x64_msi;  // "windows-x64-msi"
  Download linux_x64;        // "linux-x64"
  bool operator==(const Downloads&) const = default;
};

struct AppRelease {
  std::string version;
  std::optional<std::string> releasedAt;
  std::optional<std::string> releaseNotes;
  Downloads downloads;
};

struct DriverRelease {
  std::string version;
  std::optional<std::string> releasedAt;
  std::optional<std::string> releaseNotes;
  Download installer;
};

// Why a `Manifest` envelope (app, driver or factory record) could not be read.
struct RecordError {
  enum class Kind { Json, NewerSchema };
  Kind kind = Kind::Json;
  platform::json::JsonError json;             // Json
  std::uint32_t schema_version = 0;  // NewerSchema

  static RecordError from_json(platform::json::JsonError e) { return {Kind::Json, std::move(e), 0}; }
  static RecordError newer_schema(std::uint32_t v) { return {Kind::NewerSchema, {}, v}; }
  // "The manifest is not in the expected format: {}" or
  // "The manifest needs a newer version of the Marrowby Vehicle Interface app".
  std::string message() const;
  std::string log_form() const;
};

// The envelope's "schemaVersion" (required, u32), read alone from a whole, well-formed body.
tl::expected<std::uint32_t, platform::json::JsonError> read_envelope_schema(std::span<const std::uint8_t> body);

tl::expected<AppRelease, RecordError> read_app_release(std::span<const std::uint8_t> body);
tl::expected<DriverRelease, RecordError> read_driver_release(std::span<const std::uint8_t> body);

// True when the bytes do not match the download's digest text.
bool sha256_differs(const Download& download, std::span<const std::uint8_t> bytes);

struct RecordFetchError {
  enum class Kind { Fetch, Read };
  Kind kind = Kind::Fetch;
  HttpError fetch;   // Fetch
  RecordError read;  // Read

  static RecordFetchError fetch_failed(HttpError source);
  static RecordFetchError read_failed(RecordError source);

  // The HTTP error's text, or the record error's.
  std::string message() const;
  std::string log_form() const;
};

// Fetches `url` with fetch_bucket_object and reads the body with `reader`. Yields nothing when
// nothing is published there (403 or 404), else the record or the error.
template <class Reader>
auto fetch_release_record(std::shared_ptr<platform::http::Client> http, std::string url, Reader reader)
    -> asio::awaitable<tl::expected<std::optional<typename decltype(reader(std::span<const std::uint8_t>()))::value_type>,
                                    RecordFetchError>> {
  using Record = typename decltype(reader(std::span<const std::uint8_t>()))::value_type;
  using Out = tl::expected<std::optional<Record>, RecordFetchError>;
  auto op = fetch_bucket_object(std::move(url), std::move(http));
  auto fetched = co_await std::move(op);
  if (!fetched) co_return Out(tl::unexpect, RecordFetchError::fetch_failed(fetched.error()));
  if (std::holds_alternative<NotThere>(*fetched)) co_return Out(std::optional<Record>());
  auto record = reader(std::span<const std::uint8_t>(std::get<Bytes>(*fetched)));
  if (!record) co_return Out(tl::unexpect, RecordFetchError::read_failed(record.error()));
  co_return Out(std::optional<Record>(std::move(*record)));
}

}  // namespace marrowby_vi_releases
