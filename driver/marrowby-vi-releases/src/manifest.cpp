#include "marrowby_vi_releases/manifest.hpp"

#include "marrowby_vi_releases/digest.hpp"
#include "document_reading.hpp"

#include <fmt/format.h>

namespace marrowby_vi_releases::update {

using Check = std::optional<platform::json::JsonError>;  // empty: fine

std::string ManifestError::message() const {
  switch (kind) {
    case Kind::Json:
      return "The manifest is not in the expected format: " + json.message();
    case Kind::HmacLength:
      return fmt::format("The manifest's HMAC is {} bytes rather than 32", hmac_length);
    case Kind::UnpairedRequirement:
      break;
  }
  return "The manifest has a requirement without a bridge, or a bridge without a requirement";
}

std::string ManifestError::log_form() const {
  switch (kind) {
    case Kind::Json:
      return fmt::format("Json({})", json.log_form());
    case Kind::HmacLength:
      return fmt::format("HmacLength({})", hmac_length);
    case Kind::UnpairedRequirement:
      break;
  }
  return "UnpairedRequirement";
}

bool sha256_differs(const ImageRecord& image, std::span<const std::uint8_t> bytes) {
  if (!image.sha256) return marrowby_vi_releases::sha256_differs(std::nullopt, bytes);
  return marrowby_vi_releases::sha256_differs(std::string_view(*image.sha256), bytes);
}

namespace {

using namespace platform::json;
using detail::read_document;

Expect expect_hmac(std::vector<std::uint8_t>& out) {
  return Expect::sequence("a sequence", expect_unsigned(0xFF, "u8", [&out](std::uint64_t b) {
                            out.push_back(static_cast<std::uint8_t>(b));
                          }));
}

// The ImageV1 keys, in table order; shared by the nested image and schema 1's flat form.
std::vector<Field> image_v1_fields(ImageV1& out) {
  return {
      {"href", true, expect_string(out.href)},
      {"sha256", false, expect_optional_string(out.sha256)},
      {"hmac", true, expect_hmac(out.hmac)},
      {"encrypted", false, expect_bool(out.encrypted)},
  };
}

Expect expect_image(ImageV1& out) { return Expect::record("ImageV1", image_v1_fields(out)).with_array_form(); }

Expect expect_image(ImageV3& out) {
  return Expect::record("ImageV3", {{"href", true, expect_string(out.href)}, {"sha256", false, expect_optional_string(out.sha256)}})
      .with_array_form();
}

Expect expect_requires(std::optional<RequiresV2>& out) {
  return Expect::record("RequiresV2", {{"firmware", true, Expect::scalar("a string", [&out](const Scalar& s) -> Problem {
                                          if (s.type != Scalar::Type::String) return invalid_type(s, "a string");
                                          out.emplace().firmware.assign(s.text);
                                          return std::nullopt;
                                        })}})
      .with_array_form()
      .or_null([&out] { out.reset(); });
}

Check read_schema(std::span<const std::uint8_t> body, Schema& out) {
  return read_document(body, Expect::record("Schema", {{"schemaVersion", false, expect_uint(out.schemaVersion)}}));
}

Check read_v1(std::span<const std::uint8_t> body, ReleaseV1& out) {
  std::vector<Field> fields = {
      {"protocolVersion", false, expect_uint(out.protocolVersion)},
      {"version", true, expect_string(out.version)},
      {"hardwareRevision", false, expect_uint(out.hardwareRevision)},
      {"releasedAt", false, expect_optional_string(out.releasedAt)},
      {"releaseNotes", false, expect_optional_string(out.releaseNotes)},
  };
  for (auto& f : image_v1_fields(out.image)) fields.push_back(std::move(f));
  return read_document(body, Expect::record("ReleaseV1", std::move(fields)));
}

// Schemas 2 and 3 share their eight keys; only the image differs.
template <class Release>
Check read_v2_or_v3(std::span<const std::uint8_t> body, Release& out, std::string name) {
  return read_document(body, Expect::record(std::move(name), {
                                                                 {"version", true, expect_string(out.version)},
                                                                 {"protocolVersion", true, expect_uint(out.protocolVersion)},
                                                                 {"hardwareRevision", true, expect_uint(out.hardwareRevision)},
                                                                 {"requires", false, expect_requires(out.requires_)},
                                                                 {"bridge", false, expect_optional_string(out.bridge)},
                                                                 {"image", true, expect_image(out.image)},
                                                                 {"releasedAt", false, expect_optional_string(out.releasedAt)},
                                                                 {"releaseNotes", false, expect_optional_string(out.releaseNotes)},
                                                             }));
}

tl::expected<ImageAuth, ManifestError> hmac_auth(const ImageV1& image) {
  if (image.hmac.size() != HMAC_LENGTH) return tl::unexpected(ManifestError::wrong_hmac_length(image.hmac.size()));
  ImageAuth auth;
  auth.hmac.emplace();
  std::copy(image.hmac.begin(), image.hmac.end(), auth.hmac->hmac.begin());
  auth.hmac->encrypted = image.encrypted;
  return auth;
}

tl::expected<std::optional<Requirement>, ManifestError> pair_requirement(const std::optional<RequiresV2>& requires_,
                                                                          const std::optional<std::string>& bridge) {
  if (requires_.has_value() != bridge.has_value()) return tl::unexpected(ManifestError::unpaired_requirement());
  if (!requires_) return std::optional<Requirement>();
  return std::optional<Requirement>(Requirement{requires_->firmware, *bridge});
}

template <class R>
Release common(R& raw) {
  Release out;
  out.version = std::move(raw.version);
  out.image.href = std::move(raw.image.href);
  out.image.sha256 = std::move(raw.image.sha256);
  out.releasedAt = std::move(raw.releasedAt);
  out.releaseNotes = std::move(raw.releaseNotes);
  out.protocolVersion = raw.protocolVersion;
  out.hardwareRevision = raw.hardwareRevision;
  return out;
}

}  // namespace

tl::expected<ChannelManifest, ManifestError> read_channel_manifest(std::string_view body) {
  return read_channel_manifest(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

tl::expected<ChannelManifest, ManifestError> read_channel_manifest(std::span<const std::uint8_t> body) {
  Schema schema;
  if (auto e = read_schema(body, schema)) return tl::unexpected(ManifestError::from_json(*e));

  if (schema.schemaVersion <= 1) {
    ReleaseV1 raw;
    if (auto e = read_v1(body, raw)) return tl::unexpected(ManifestError::from_json(*e));
    auto auth = hmac_auth(raw.image);
    if (!auth) return tl::unexpected(auth.error());
    Release out = common(raw);
    out.image.auth = *auth;
    return ChannelManifest(std::move(out));
  }
  if (schema.schemaVersion == 2) {
    ReleaseV2 raw;
    if (auto e = read_v2_or_v3(body, raw, "ReleaseV2")) return tl::unexpected(ManifestError::from_json(*e));
    auto requirement = pair_requirement(raw.requires_, raw.bridge);
    if (!requirement) return tl::unexpected(requirement.error());
    auto auth = hmac_auth(raw.image);
    if (!auth) return tl::unexpected(auth.error());
    Release out = common(raw);
    out.requirement = std::move(*requirement);
    out.image.auth = *auth;
    return ChannelManifest(std::move(out));
  }
  if (schema.schemaVersion == 3) {
    ReleaseV3 raw;
    if (auto e = read_v2_or_v3(body, raw, "ReleaseV3")) return tl::unexpected(ManifestError::from_json(*e));
    auto requirement = pair_requirement(raw.requires_, raw.bridge);
    if (!requirement) return tl::unexpected(requirement.error());
    Release out = common(raw);
    out.requirement = std::move(*requirement);
    out.image.auth = ImageAuth::none();
    return ChannelManifest(std::move(out));
  }
  return ChannelManifest(NewerSchema{schema.schemaVersion});
}

}  // namespace marrowby_vi_releases::update
