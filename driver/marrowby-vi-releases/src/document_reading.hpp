#pragma once
// What the bucket's documents share in reading: the reader's options and the `Download` record.
#include "marrowby_vi_releases/records.hpp"
#include "platform/json/reader.hpp"

namespace marrowby_vi_releases::detail {

// A byte-order mark before a document has always been taken, so publishers may rely on it.
inline constexpr platform::json::Options DOCUMENT_JSON{.allow_bom = true};

inline std::optional<platform::json::JsonError> read_document(std::span<const std::uint8_t> body,
                                                             const platform::json::Expect& root) {
  return platform::json::read(body, root, DOCUMENT_JSON);
}

// A document's "schemaVersion" (u32; absent: none), read alone from the top-level object. The
// read stops early once it is known to be at most `full_read_from_here`, for the full read of
// the same body follows then; a higher version (never read further) has the whole body
// checked to be well-formed JSON here. Every full read lists "schemaVersion" among its fields
// so that a second one is still refused.
inline std::optional<platform::json::JsonError> read_schema_version(std::span<const std::uint8_t> body,
                                                                   std::string name, bool required,
                                                                   std::optional<std::uint32_t>& out,
                                                                   std::uint32_t full_read_from_here) {
  using namespace platform::json;
  auto root = Expect::record(std::move(name), {{"schemaVersion", required, expect_unsigned(0xFFFFFFFFu, "u32", [&out](std::uint64_t v) {
                                                  out = static_cast<std::uint32_t>(v);
                                                })}});
  auto enough = [&] { return out && *out <= full_read_from_here; };
  return read_until(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), root, enough, DOCUMENT_JSON);
}

// The "schemaVersion" of a `Manifest` envelope (required).
tl::expected<std::uint32_t, platform::json::JsonError> read_envelope_schema(std::span<const std::uint8_t> body);

// A `Download`: "href" and "sha256", both required texts; also as a two-element array.
inline platform::json::Expect expect_download(Download& out) {
  using namespace platform::json;
  return Expect::record("Download", {{"href", true, expect_string(out.href)}, {"sha256", true, expect_string(out.sha256)}})
      .with_array_form();
}

}  // namespace marrowby_vi_releases::detail
