#pragma once
// What a recovery-firmware update installs: a known release, or whatever recovery release
// suits the device after a firmware run (looked up by the step itself).
#include <marrowby_vi_releases/factory.hpp>

#include <string>
#include <variant>

namespace marrowby_vi_gui::updater {

struct RecoveryTarget {
  struct Release {
    marrowby_vi_releases::factory::RecoveryRelease release;
    bool operator==(const Release&) const = default;
  };
  // After the last step of a firmware run: `firmware_version` is the release just confirmed,
  // used for the outcome and the texts.
  struct AfterFirmware {
    std::string firmware_version;
    bool operator==(const AfterFirmware&) const = default;
  };
  using Value = std::variant<Release, AfterFirmware>;
  Value value;

  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  RecoveryTarget(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  const Release* release() const { return std::get_if<Release>(&value); }
  const AfterFirmware* after_firmware() const { return std::get_if<AfterFirmware>(&value); }
  bool operator==(const RecoveryTarget&) const = default;
};

}  // namespace marrowby_vi_gui::updater
