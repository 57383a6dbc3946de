#pragma once
// What an update changed on a device: the firmware version it now runs, the recovery firmware
// version it now has, or both (at least one is present).
#include <optional>
#include <string>

namespace marrowby_vi_gui::updater {

struct UpdateOutcome {
  std::optional<std::string> firmware;
  std::optional<std::string> recovery;

  // "✓ Updated to {}", "✓ Updated to {}, and its recovery firmware to {}" or
  // "✓ Recovery firmware updated to {}".
  std::string text() const;
  bool operator==(const UpdateOutcome&) const = default;
};

}  // namespace marrowby_vi_gui::updater
