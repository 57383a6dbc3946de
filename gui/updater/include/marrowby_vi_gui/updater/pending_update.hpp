#pragma once
// The update in flight across the device's restarts.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace marrowby_vi_gui::updater {

struct PendingUpdate {
  // A firmware run: `current` is being installed as step `step` (1-based) of `steps`, and
  // `target` is the run's last release.
  struct Firmware {
    std::string target;
    std::string current;
    std::uint32_t step = 1;
    std::uint32_t steps = 1;
    bool operator==(const Firmware&) const = default;
  };
  // A recovery-firmware update; its version is none until the release is known.
  struct Recovery {
    std::optional<std::string> version;
    bool operator==(const Recovery&) const = default;
  };
  using Value = std::variant<Firmware, Recovery>;
  Value value;

  PendingUpdate() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  PendingUpdate(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  const Firmware* firmware() const { return std::get_if<Firmware>(&value); }
  const Recovery* recovery() const { return std::get_if<Recovery>(&value); }
  bool operator==(const PendingUpdate&) const = default;
};

}  // namespace marrowby_vi_gui::updater
