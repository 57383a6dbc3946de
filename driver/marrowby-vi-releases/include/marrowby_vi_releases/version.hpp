#pragma once
// Version ordering: every "is this release newer" decision goes through compare_version_texts.
// Texts are read strictly as Semantic Versioning 2.0.0; a text that does not read falls back to
// plain inequality, so a release whose version cannot be compared is still offered when its
// text differs.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowby_vi_releases {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;     // empty: none
  std::vector<std::string> build_metadata;  // empty: none
};

// The version read from `text`, or nothing when it does not follow the grammar (no leading
// "v", no spaces, no leading zeros in numbers, numbers within 64 bits).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The total order: major, minor, patch, then pre-release (SemVer precedence), then build
// metadata (beyond SemVer: empty lowest, identifiers left to right).
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// True when `candidate` is to be treated as newer than `current`: both read and the candidate
// orders strictly higher, or either does not read and the texts differ byte for byte.
bool compare_version_texts(std::string_view candidate, std::string_view current);

}  // namespace marrowby_vi_releases
