/*
 * Decides whether the bucket's recovery firmware is an update for one device. The device's state
 * is tested before any request; then the manifest is fetched, read and matched by hardware
 * revision and version. Ordinary reasons for no offer end in an empty optional, while failed
 * fetches and unreadable bodies become a ManifestFetchError. The outermost check logs that error
 * and returns an empty result, so its caller cannot tell a failure from no update.
 */
#include "marrowby_vi_releases/factory.hpp"

#include "marrowby_vi_releases/version.hpp"
#include "platform/log/log.hpp"
#include "document_reading.hpp"

#include <fmt/format.h>

namespace marrowby_vi_releases::factory {


std::string RecoveryFirmwareState::log_form() const {
  switch (kind) {
    case Kind::Unknown:
      return "Unknown";
    case Kind::Running:
      return "Running";
    case Kind::Missing:
      return "Missing";
    case Kind::Version:
      break;
  }
  return fmt::format("Version({})", version);
}

ManifestFetchError ManifestFetchError::fetch_failed(std::string url, HttpError source) {
  ManifestFetchError e;
  e.kind = Kind::Fetch;
  e.url = std::move(url);
  e.fetch = std::move(source);
  return e;
}

ManifestFetchError ManifestFetchError::bad_manifest(std::string url, RecordError source) {
  ManifestFetchError e;
  e.kind = Kind::Manifest;
  e.url = std::move(url);
  e.manifest = std::move(source);
  return e;
}

std::string ManifestFetchError::message() const {
  if (kind == Kind::Fetch) return fetch.message();
  return fmt::format("{}: {}", url, manifest.message());
}

std::string ManifestFetchError::log_form() const {
  // Doubled braces print as single ones, and {:?} quotes and escapes the address.
  if (kind == Kind::Fetch) return fmt::format("Fetch {{ url: {:?}, source: {} }}", url, fetch.log_form());
  return fmt::format("Manifest {{ url: {:?}, source: {} }}", url, manifest.log_form());
}

tl::expected<RecoveryRelease, RecordError> read_factory_manifest(std::span<const std::uint8_t> body) {
  using namespace platform::json;
  // The schema is read on its own first, so a manifest of schema 2 with a different layout ends as
  // NewerSchema instead of a complaint about its fields. The body is parsed a second time below.
  auto schema = read_envelope_schema(body);
  if (!schema) return tl::unexpected(RecordError::from_json(schema.error()));
  if (*schema > 1) return tl::unexpected(RecordError::newer_schema(*schema));
  RecoveryRelease out;
  // Receives the schemaVersion that the second reading meets again; its value has already been
  // judged.
  std::uint32_t ignored = 0;
  // The expectations fill `out` and `ignored` during read_document, so both must stay in place
  // until it returns. After an error `out` may be partly filled and is dropped.
  auto root = Expect::record("Manifest", {
                                             {"schemaVersion", true, expect_uint(ignored)},
                                             {"version", true, expect_string(out.version)},
                                             {"hardwareRevision", true, expect_uint(out.hardwareRevision)},
                                             {"image", true, marrowby_vi_releases::detail::expect_download(out.image)},
                                             {"releasedAt", false, expect_optional_string(out.releasedAt)},
                                         });
  if (auto e = marrowby_vi_releases::detail::read_document(body, root)) return tl::unexpected(RecordError::from_json(*e));
  return out;
}

asio::awaitable<tl::expected<std::optional<RecoveryRelease>, ManifestFetchError>> parse_release_manifest(
    ManifestFetch fetch, std::string bucket_base, RecoveryFirmwareState state, std::uint8_t hardware_revision) {
  using Out = tl::expected<std::optional<RecoveryRelease>, ManifestFetchError>;
  using State = RecoveryFirmwareState::Kind;
  if (state.kind == State::Unknown || state.kind == State::Running) co_return Out(std::nullopt);

  std::string url = bucket_url(bucket_base, FACTORY_MANIFEST_PATH);
  // The fetch consumes this copy, which leaves `url` whole for the error results below.
  std::string request_url = url;
  auto op = fetch(std::move(request_url));
  auto fetched = co_await std::move(op);
  if (!fetched) co_return Out(tl::unexpect, ManifestFetchError::fetch_failed(url, fetched.error()));
  if (std::holds_alternative<NotThere>(*fetched)) co_return Out(std::nullopt);

  auto release = read_factory_manifest(std::span<const std::uint8_t>(std::get<Bytes>(*fetched)));
  if (!release) {
    // The reader reports a newer schema as an error, but here it means no offer, so it must be
    // sorted out before the general error return.
    if (release.error().kind == RecordError::Kind::NewerSchema) co_return Out(std::nullopt);
    co_return Out(tl::unexpect, ManifestFetchError::bad_manifest(url, release.error()));
  }
  if (release->hardwareRevision != hardware_revision) co_return Out(std::nullopt);
  // Missing skips this test, so a device without recovery firmware is offered whatever release
  // fits its hardware. For an installed 1.2.0, a manifest with 1.2.0 yields none and one with
  // 1.3.0 is offered.
  if (state.kind == State::Version && !compare_version_texts(release->version, state.version)) co_return Out(std::nullopt);
  co_return Out(std::move(*release));
}

asio::awaitable<tl::expected<std::optional<RecoveryRelease>, ManifestFetchError>> parse_release_manifest(
    std::shared_ptr<platform::http::Client> http, std::string bucket_base, RecoveryFirmwareState state,
    std::uint8_t hardware_revision) {
  // The ManifestFetch from bucket_fetch selects the overload above, so this does not call itself.
  auto op = parse_release_manifest(bucket_fetch(std::move(http)), std::move(bucket_base), std::move(state), hardware_revision);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<RecoveryRelease>> check_recovery_firmware_releases(
    std::shared_ptr<platform::http::Client> http, std::string bucket_base, RecoveryFirmwareState state,
    std::uint8_t hardware_revision) {
  auto op = parse_release_manifest(std::move(http), std::move(bucket_base), std::move(state), hardware_revision);
  auto result = co_await std::move(op);
  if (!result) {
    MVI_WARN("marrowby_vi_gui::release", "Could not check for recovery firmware updates",
             {"error", result.error().message()});
    co_return std::nullopt;
  }
  // A successful result may still hold an empty optional, which passes through without a log
  // entry.
  co_return std::move(*result);
}

}  // namespace marrowby_vi_releases::factory
