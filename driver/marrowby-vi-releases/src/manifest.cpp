#include "marrowby_vi_releases/manifest.hpp"

#include "marrowby_vi_releases/digest.hpp"
#include "read.hpp"

#include <fmt/format.h>

namespace marrowby_vi_releases::update {

using json::Check;
using json::Document;
using json::Field;
using json::Reader;
using json::Value;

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

Check read_hmac(const Reader& r, const Value& v, std::vector<std::uint8_t>& out) {
  if (v.type != Value::Type::Array) return r.invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    std::uint8_t b = 0;
    if (auto e = r.uint(item, b)) return e;
    out.push_back(b);
  }
  return std::nullopt;
}

// The ImageV1 keys, in table order; shared by the nested image and schema 1's flat form.
std::vector<Field> image_v1_fields(const Reader& r, ImageV1& out) {
  return {
      {"href", true, [&r, &out](const Value& x) { return r.string(x, out.href); }},
      {"sha256", false, [&r, &out](const Value& x) { return r.optional_string(x, out.sha256); }},
      {"hmac", true, [&r, &out](const Value& x) { return read_hmac(r, x, out.hmac); }},
      {"encrypted", false, [&r, &out](const Value& x) { return r.boolean(x, out.encrypted); }},
  };
}

Check read_image_v1(const Reader& r, const Value& v, ImageV1& out) {
  auto fields = image_v1_fields(r, out);
  return read_record(r, v, "ImageV1", fields, true);
}

Check read_image_v3(const Reader& r, const Value& v, ImageV3& out) {
  const Field fields[] = {
      {"href", true, [&](const Value& x) { return r.string(x, out.href); }},
      {"sha256", false, [&](const Value& x) { return r.optional_string(x, out.sha256); }},
  };
  return read_record(r, v, "ImageV3", fields, true);
}

Check read_requires(const Reader& r, const Value& v, std::optional<RequiresV2>& out) {
  if (v.type == Value::Type::Null) {
    out.reset();
    return std::nullopt;
  }
  RequiresV2 req;
  const Field fields[] = {{"firmware", true, [&](const Value& x) { return r.string(x, req.firmware); }}};
  if (auto e = read_record(r, v, "RequiresV2", fields, true)) return e;
  out = std::move(req);
  return std::nullopt;
}

Check read_schema(const Reader& r, Schema& out) {
  const Field fields[] = {{"schemaVersion", false, [&](const Value& x) { return r.uint(x, out.schemaVersion); }}};
  return read_record(r, r.doc().root(), "Schema", fields, false);
}

Check read_v1(const Reader& r, ReleaseV1& out) {
  std::vector<Field> fields = {
      {"protocolVersion", false, [&](const Value& x) { return r.uint(x, out.protocolVersion); }},
      {"version", true, [&](const Value& x) { return r.string(x, out.version); }},
      {"hardwareRevision", false, [&](const Value& x) { return r.uint(x, out.hardwareRevision); }},
      {"releasedAt", false, [&](const Value& x) { return r.optional_string(x, out.releasedAt); }},
      {"releaseNotes", false, [&](const Value& x) { return r.optional_string(x, out.releaseNotes); }},
  };
  for (auto& f : image_v1_fields(r, out.image)) fields.push_back(std::move(f));
  return read_record(r, r.doc().root(), "ReleaseV1", fields, false);
}

// Schemas 2 and 3 share their eight keys; only the image differs.
template <class Release, class ReadImage>
Check read_v2_or_v3(const Reader& r, Release& out, std::string_view name, ReadImage read_image) {
  const Field fields[] = {
      {"version", true, [&](const Value& x) { return r.string(x, out.version); }},
      {"protocolVersion", true, [&](const Value& x) { return r.uint(x, out.protocolVersion); }},
      {"hardwareRevision", true, [&](const Value& x) { return r.uint(x, out.hardwareRevision); }},
      {"requires", false, [&](const Value& x) { return read_requires(r, x, out.requires_); }},
      {"bridge", false, [&](const Value& x) { return r.optional_string(x, out.bridge); }},
      {"image", true, [&](const Value& x) { return read_image(r, x, out.image); }},
      {"releasedAt", false, [&](const Value& x) { return r.optional_string(x, out.releasedAt); }},
      {"releaseNotes", false, [&](const Value& x) { return r.optional_string(x, out.releaseNotes); }},
  };
  return read_record(r, r.doc().root(), name, fields, false);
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
  auto doc = Document::parse(body);
  if (!doc) return tl::unexpected(ManifestError::from_json(doc.error()));
  Reader r(*doc);
  Schema schema;
  if (auto e = read_schema(r, schema)) return tl::unexpected(ManifestError::from_json(*e));

  if (schema.schemaVersion <= 1) {
    ReleaseV1 raw;
    if (auto e = read_v1(r, raw)) return tl::unexpected(ManifestError::from_json(*e));
    auto auth = hmac_auth(raw.image);
    if (!auth) return tl::unexpected(auth.error());
    Release out = common(raw);
    out.image.auth = *auth;
    return ChannelManifest(std::move(out));
  }
  if (schema.schemaVersion == 2) {
    ReleaseV2 raw;
    if (auto e = read_v2_or_v3(r, raw, "ReleaseV2", read_image_v1)) return tl::unexpected(ManifestError::from_json(*e));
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
    if (auto e = read_v2_or_v3(r, raw, "ReleaseV3", read_image_v3)) return tl::unexpected(ManifestError::from_json(*e));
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
