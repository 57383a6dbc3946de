#pragma once
// Channel manifests: one JSON document per firmware release, in three schema versions, read
// into the one `Release` record that planning and the update steps use.
#include "platform/json/reader.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marrowby_vi_releases::update {

inline constexpr std::size_t HMAC_LENGTH = 32;

// The raw records of the format, as read; `Release` below is what the rest of the app uses.
struct Schema {
  std::uint32_t schemaVersion = 1;  // absent: 1
};

struct ImageV1 {
  std::string href;
  std::optional<std::string> sha256;
  std::vector<std::uint8_t> hmac;  // any length as read; the length check follows
  bool encrypted = false;
};

struct ImageV3 {
  std::string href;
  std::optional<std::string> sha256;
};

struct RequiresV2 {
  std::string firmware;
};

struct ReleaseV1 {
  std::uint16_t protocolVersion = 1;
  std::string version;
  std::uint8_t hardwareRevision = 1;
  std::optional<std::string> releasedAt;
  std::optional<std::string> releaseNotes;
  ImageV1 image;  // its keys stand at the top level
};

struct ReleaseV2 {
  std::string version;
  std::uint16_t protocolVersion = 0;
  std::uint8_t hardwareRevision = 0;
  std::optional<RequiresV2> requires_;  // "requires"
  std::optional<std::string> bridge;
  ImageV1 image;
  std::optional<std::string> releasedAt;
  std::optional<std::string> releaseNotes;
};

struct ReleaseV3 {
  std::string version;
  std::uint16_t protocolVersion = 0;
  std::uint8_t hardwareRevision = 0;
  std::optional<RequiresV2> requires_;  // "requires"
  std::optional<std::string> bridge;
  ImageV3 image;
  std::optional<std::string> releasedAt;
  std::optional<std::string> releaseNotes;
};

// The HMAC protection of an image: 32 bytes and whether the image is encrypted.
struct HmacAuth {
  std::array<std::uint8_t, HMAC_LENGTH> hmac{};
  bool encrypted = false;
  bool operator==(const HmacAuth&) const = default;
};

// What is handed to the device with an image: nothing, or the 32-byte HMAC and the flag.
struct ImageAuth {
  using Hmac = HmacAuth;
  std::optional<Hmac> hmac;  // absent: none

  static ImageAuth none() { return {}; }
  bool is_none() const { return !hmac.has_value(); }
  bool operator==(const ImageAuth&) const = default;
};

struct ImageRecord {
  std::string href;                   // absolute address of the image
  std::optional<std::string> sha256;  // expected digest, hexadecimal
  ImageAuth auth;
  bool operator==(const ImageRecord&) const = default;
};

// Both or neither: the lowest firmware that takes the release directly, and the manifest of
// the release to install first when the device is below it.
struct Requirement {
  std::string firmware;
  std::string bridge;
  bool operator==(const Requirement&) const = default;
};

struct Release {
  std::string version;
  ImageRecord image;
  std::optional<Requirement> requirement;
  std::optional<std::string> releasedAt;
  std::optional<std::string> releaseNotes;
  std::uint16_t protocolVersion = 1;
  std::uint8_t hardwareRevision = 1;
  bool operator==(const Release&) const = default;
};

// The manifest's schema is newer than this app reads (4 or more): not an error.
struct NewerSchema {
  std::uint32_t schema_version = 0;
  bool operator==(const NewerSchema&) const = default;
};

struct ManifestError {
  enum class Kind { Json, HmacLength, UnpairedRequirement };
  Kind kind = Kind::Json;
  platform::json::JsonError json;        // Json
  std::size_t hmac_length = 0;  // HmacLength

  static ManifestError from_json(platform::json::JsonError e) { return {Kind::Json, std::move(e), 0}; }
  static ManifestError wrong_hmac_length(std::size_t n) { return {Kind::HmacLength, {}, n}; }
  static ManifestError unpaired_requirement() { return {Kind::UnpairedRequirement, {}, 0}; }

  std::string message() const;
  std::string log_form() const;
};

using ChannelManifest = std::variant<Release, NewerSchema>;

// Reads one channel manifest: the schema version first, then the whole body as that schema's
// record, then the requirement pairing, then the HMAC length.
tl::expected<ChannelManifest, ManifestError> read_channel_manifest(std::span<const std::uint8_t> body);
tl::expected<ChannelManifest, ManifestError> read_channel_manifest(std::string_view body);

// True when the bytes do not match the image's expected digest (false when it names none).
bool sha256_differs(const ImageRecord& image, std::span<const std::uint8_t> bytes);

}  // namespace marrowby_vi_releases::update
