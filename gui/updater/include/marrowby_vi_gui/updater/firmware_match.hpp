#pragma once
// Whether a device that came back from its restart runs the release it was given: one rule for
// the device page and the all-devices runs, so a release takes on both or on neither.
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_gui::updater {

// The device's firmware text (always major.minor.patch, from its version numbers) against the
// release's version text: byte for byte; dotted numbers with missing parts read as 0 when both
// read so ("1.4" is "1.4.0"); a release with a pre-release or build part on major.minor.patch
// only, as the device cannot report those parts.
bool firmware_matches_release(std::string_view running, std::string_view release);

// "The device still runs {running} after installing {release}, so that update did not take.",
// or none when the release took.
std::optional<std::string> update_not_taken(std::string_view running, std::string_view release);

}  // namespace marrowby_vi_gui::updater
