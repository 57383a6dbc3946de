/*
 * Decides whether the version a device reports is the release that was installed, allowing for
 * different spellings of the same version, and words the error when it is not. Identical text
 * matches at once; then come semantic versions with a suffix, and last plain dotted numbers.
 */
#include "marrowby_vi_gui/updater/firmware_match.hpp"

#include <marrowby_vi_releases/version.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace marrowby_vi_gui::updater {
namespace {

// Dotted decimal numbers, or none when the text is not only that.
std::optional<std::vector<std::uint64_t>> dotted_numbers(std::string_view text) {
  // "1.4.0" gives {1, 4, 0}. An empty part as in "1..4", trailing text as in "4-rc1", or a number
  // beyond 64 bits gives none.
  std::vector<std::uint64_t> parts;
  std::size_t at = 0;
  while (true) {
    const auto dot = text.find('.', at);
    const auto part = text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(v);
    if (dot == std::string_view::npos) return parts;
    at = dot + 1;
  }
}

}  // namespace

bool firmware_matches_release(std::string_view running, std::string_view release) {
  if (running == release) return true;
  namespace releases = marrowby_vi_releases;
  // A release with a suffix is compared by its three numbers, so "1.4.0-rc1" matches a device
  // reporting "1.4.0".
  if (auto r = releases::parse_semantic_version(release); r && (!r->pre_release.empty() || !r->build_metadata.empty())) {
    auto d = releases::parse_semantic_version(running);
    return d && d->major == r->major && d->minor == r->minor && d->patch == r->patch;
  }
  auto a = dotted_numbers(running);
  auto b = dotted_numbers(release);
  if (!a || !b) return false;
  // Pads the shorter list with zeros: "1.4" becomes {1, 4, 0} and equals "1.4.0".
  const auto n = std::max(a->size(), b->size());
  a->resize(n, 0);
  b->resize(n, 0);
  return *a == *b;
}

std::optional<std::string> update_not_taken(std::string_view running, std::string_view release) {
  if (firmware_matches_release(running, release)) return std::nullopt;
  return fmt::format("The device still runs {} after installing {}, so that update did not take.", running, release);
}

}  // namespace marrowby_vi_gui::updater
