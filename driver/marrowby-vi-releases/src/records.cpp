#include "marrowby_vi_releases/records.hpp"

#include "marrowby_vi_releases/digest.hpp"
#include "read.hpp"

#include <fmt/format.h>

namespace marrowby_vi_releases {

using json::Check;
using json::Document;
using json::Field;
using json::JsonError;
using json::Reader;
using json::Value;

std::string RecordError::message() const {
  if (kind == Kind::NewerSchema) return "The manifest needs a newer version of the Marrowby Vehicle Interface app";
  return "The manifest is not in the expected format: " + json.message();
}

std::string RecordError::log_form() const {
  if (kind == Kind::NewerSchema) return fmt::format("NewerSchema({})", schema_version);
  return fmt::format("Json({})", json.log_form());
}

RecordFetchError RecordFetchError::fetch_failed(HttpError source) {
  RecordFetchError e;
  e.kind = Kind::Fetch;
  e.fetch = std::move(source);
  return e;
}

RecordFetchError RecordFetchError::read_failed(RecordError source) {
  RecordFetchError e;
  e.kind = Kind::Read;
  e.read = std::move(source);
  return e;
}

std::string RecordFetchError::message() const { return kind == Kind::Fetch ? fetch.message() : read.message(); }

std::string RecordFetchError::log_form() const {
  return kind == Kind::Fetch ? fmt::format("Fetch({})", fetch.log_form()) : fmt::format("Read({})", read.log_form());
}

bool sha256_differs(const Download& download, std::span<const std::uint8_t> bytes) {
  return sha256_differs(std::optional<std::string_view>(download.sha256), bytes);
}

namespace json {
Check read_download(const Reader& r, const Value& v, Download& out) {
  const Field fields[] = {
      {"href", true, [&](const Value& x) { return r.string(x, out.href); }},
      {"sha256", true, [&](const Value& x) { return r.string(x, out.sha256); }},
  };
  return read_record(r, v, "Download", fields, true);
}
}  // namespace json

tl::expected<std::uint32_t, JsonError> read_envelope_schema(const Document& doc) {
  Reader r(doc);
  std::uint32_t schema = 0;
  const Field fields[] = {{"schemaVersion", true, [&](const Value& x) { return r.uint(x, schema); }}};
  if (auto e = read_record(r, doc.root(), "Manifest", fields, false)) return tl::unexpected(*e);
  return schema;
}

namespace {

// Steps shared by the records: the whole body well-formed, "schemaVersion" alone, refuse a
// newer schema, then the record's own keys beside it.
template <class Record, class ReadKeys>
tl::expected<Record, RecordError> read_envelope(std::span<const std::uint8_t> body, ReadKeys read_keys) {
  auto doc = Document::parse(body);
  if (!doc) return tl::unexpected(RecordError::from_json(doc.error()));
  auto schema = read_envelope_schema(*doc);
  if (!schema) return tl::unexpected(RecordError::from_json(schema.error()));
  if (*schema > 1) return tl::unexpected(RecordError::newer_schema(*schema));
  Record out;
  Reader r(*doc);
  if (auto e = read_keys(r, out)) return tl::unexpected(RecordError::from_json(*e));
  return out;
}

}  // namespace

tl::expected<AppRelease, RecordError> read_app_release(std::span<const std::uint8_t> body) {
  return read_envelope<AppRelease>(body, [](const Reader& r, AppRelease& out) -> Check {
    std::uint32_t schema = 0;
    auto read_downloads = [&](const Value& x) -> Check {
      Downloads& d = out.downloads;
      const Field fields[] = {
          {"macos", true, [&](const Value& y) { return json::read_download(r, y, d.macos); }},
          {"windows-x64", true, [&](const Value& y) { return json::read_download(r, y, d.windows_x64); }},
          {"windows-x64-msi", true, [&](const Value& y) { return json::read_download(r, y, d.windows_x64_msi); }},
          {"linux-x64", true, [&](const Value& y) { return json::read_download(r, y, d.linux_x64); }},
      };
      return read_record(r, x, "Downloads", fields, false);
    };
    const Field fields[] = {
        {"schemaVersion", true, [&](const Value& x) { return r.uint(x, schema); }},
        {"version", true, [&](const Value& x) { return r.string(x, out.version); }},
        {"releasedAt", false, [&](const Value& x) { return r.optional_string(x, out.releasedAt); }},
        {"releaseNotes", false, [&](const Value& x) { return r.optional_string(x, out.releaseNotes); }},
        {"downloads", true, read_downloads},
    };
    return read_record(r, r.doc().root(), "AppRelease", fields, false);
  });
}

tl::expected<DriverRelease, RecordError> read_driver_release(std::span<const std::uint8_t> body) {
  return read_envelope<DriverRelease>(body, [](const Reader& r, DriverRelease& out) -> Check {
    std::uint32_t schema = 0;
    const Field fields[] = {
        {"schemaVersion", true, [&](const Value& x) { return r.uint(x, schema); }},
        {"version", true, [&](const Value& x) { return r.string(x, out.version); }},
        {"releasedAt", false, [&](const Value& x) { return r.optional_string(x, out.releasedAt); }},
        {"releaseNotes", false, [&](const Value& x) { return r.optional_string(x, out.releaseNotes); }},
        {"installer", true, [&](const Value& x) { return json::read_download(r, x, out.installer); }},
    };
    return read_record(r, r.doc().root(), "DriverRelease", fields, false);
  });
}

}  // namespace marrowby_vi_releases
