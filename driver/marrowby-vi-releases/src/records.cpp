#include "marrowby_vi_releases/records.hpp"

#include "marrowby_vi_releases/digest.hpp"
#include "document_reading.hpp"

#include <fmt/format.h>

namespace marrowby_vi_releases {

using platform::json::Expect;
using platform::json::JsonError;
using Check = std::optional<JsonError>;  // empty: fine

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

tl::expected<std::uint32_t, JsonError> read_envelope_schema(std::span<const std::uint8_t> body) {
  std::uint32_t schema = 0;
  auto root = Expect::record("Manifest", {{"schemaVersion", true, platform::json::expect_uint(schema)}});
  if (auto e = detail::read_document(body, root)) return tl::unexpected(*e);
  return schema;
}

namespace {

// Steps shared by the records: the whole body well-formed, "schemaVersion" alone, refuse a
// newer schema, then the record's own keys beside it (`fields`, after "schemaVersion").
template <class Record, class Fields>
tl::expected<Record, RecordError> read_envelope(std::span<const std::uint8_t> body, std::string name, Fields fields_of) {
  auto schema = read_envelope_schema(body);
  if (!schema) return tl::unexpected(RecordError::from_json(schema.error()));
  if (*schema > 1) return tl::unexpected(RecordError::newer_schema(*schema));
  Record out;
  std::uint32_t again = 0;
  std::vector<platform::json::Field> fields = {{"schemaVersion", true, platform::json::expect_uint(again)}};
  for (auto& f : fields_of(out)) fields.push_back(std::move(f));
  if (auto e = detail::read_document(body, Expect::record(std::move(name), std::move(fields)))) {
    return tl::unexpected(RecordError::from_json(*e));
  }
  return out;
}

}  // namespace

tl::expected<AppRelease, RecordError> read_app_release(std::span<const std::uint8_t> body) {
  using namespace platform::json;
  return read_envelope<AppRelease>(body, "AppRelease", [](AppRelease& out) -> std::vector<Field> {
    Downloads& d = out.downloads;
    auto downloads = Expect::record("Downloads", {
                                                     {"macos", true, detail::expect_download(d.macos)},
                                                     {"windows-x64", true, detail::expect_download(d.windows_x64)},
                                                     {"windows-x64-msi", true, detail::expect_download(d.windows_x64_msi)},
                                                     {"linux-x64", true, detail::expect_download(d.linux_x64)},
                                                 });
    return {
        {"version", true, expect_string(out.version)},
        {"releasedAt", false, expect_optional_string(out.releasedAt)},
        {"releaseNotes", false, expect_optional_string(out.releaseNotes)},
        {"downloads", true, downloads},
    };
  });
}

tl::expected<DriverRelease, RecordError> read_driver_release(std::span<const std::uint8_t> body) {
  using namespace platform::json;
  return read_envelope<DriverRelease>(body, "DriverRelease", [](DriverRelease& out) -> std::vector<Field> {
    return {
        {"version", true, expect_string(out.version)},
        {"releasedAt", false, expect_optional_string(out.releasedAt)},
        {"releaseNotes", false, expect_optional_string(out.releaseNotes)},
        {"installer", true, detail::expect_download(out.installer)},
    };
  });
}

}  // namespace marrowby_vi_releases
