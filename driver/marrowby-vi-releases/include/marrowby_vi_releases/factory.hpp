#pragma once
// The factory manifest ("marrowby-vi/factory/manifest.json"): the newest recovery firmware, and
// whether it is an update for one device.
#include "marrowby_vi_releases/bucket.hpp"
#include "marrowby_vi_releases/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_releases::factory {

inline constexpr std::string_view FACTORY_MANIFEST_PATH = "marrowby-vi/factory/manifest.json";

// What is known of a device's recovery firmware.
struct RecoveryFirmwareState {
  enum class Kind : std::uint8_t { Unknown, Running, Missing, Version };
  Kind kind = Kind::Unknown;
  std::string version;  // Version: "{major}.{minor}.{patch}"

  static RecoveryFirmwareState unknown() { return {}; }
  static RecoveryFirmwareState running() { return {Kind::Running, {}}; }
  static RecoveryFirmwareState missing() { return {Kind::Missing, {}}; }
  static RecoveryFirmwareState installed(std::string v) { return {Kind::Version, std::move(v)}; }
  // `Unknown`, `Running`, `Missing` or `Version(1.2.0)`.
  std::string log_form() const;
  bool operator==(const RecoveryFirmwareState&) const = default;
};

struct RecoveryRelease {
  std::string version;
  std::uint8_t hardwareRevision = 0;
  Download image;  // written with authentication none
  std::optional<std::string> releasedAt;
  bool operator==(const RecoveryRelease&) const = default;
};

// Reads the factory manifest. A schema above 1 is RecordError::NewerSchema.
tl::expected<RecoveryRelease, RecordError> read_factory_manifest(std::span<const std::uint8_t> body);

struct ManifestFetchError {
  enum class Kind { Fetch, Manifest };
  Kind kind = Kind::Fetch;
  std::string url;
  HttpError fetch;       // Fetch
  RecordError manifest;  // Manifest

  static ManifestFetchError fetch_failed(std::string url, HttpError source);
  static ManifestFetchError bad_manifest(std::string url, RecordError source);

  // Fetch: the HTTP error's text alone; Manifest: the address, ": ", then the reading error.
  std::string message() const;
  std::string log_form() const;
};

// Fetches `bucket_base` + "/marrowby-vi/factory/manifest.json" and yields its release when it is
// an update for this device: nothing is fetched for Unknown or Running; a missing manifest, a
// newer schema, another hardware revision or a release that is not newer yield none.
asio::awaitable<tl::expected<std::optional<RecoveryRelease>, ManifestFetchError>> parse_release_manifest(
    std::shared_ptr<platform::http::Client> http, std::string bucket_base, RecoveryFirmwareState state,
    std::uint8_t hardware_revision);
// The same over any fetch operation.
asio::awaitable<tl::expected<std::optional<RecoveryRelease>, ManifestFetchError>> parse_release_manifest(
    ManifestFetch fetch, std::string bucket_base, RecoveryFirmwareState state, std::uint8_t hardware_revision);

// The recovery-firmware check: parse_release_manifest over the shared client; a failure is
// logged (WARN "Could not check for recovery firmware updates") and gives none.
asio::awaitable<std::optional<RecoveryRelease>> check_recovery_firmware_releases(
    std::shared_ptr<platform::http::Client> http, std::string bucket_base, RecoveryFirmwareState state,
    std::uint8_t hardware_revision);

}  // namespace marrowby_vi_releases::factory
