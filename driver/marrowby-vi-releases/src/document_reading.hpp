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

// A `Download`: "href" and "sha256", both required texts; also as a two-element array.
inline platform::json::Expect expect_download(Download& out) {
  using namespace platform::json;
  return Expect::record("Download", {{"href", true, expect_string(out.href)}, {"sha256", true, expect_string(out.sha256)}})
      .with_array_form();
}

}  // namespace marrowby_vi_releases::detail
