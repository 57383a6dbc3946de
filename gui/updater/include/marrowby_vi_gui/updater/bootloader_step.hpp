#pragma once
// Where a bootloader update is: the payload of the Bootloader status.
#include <cstdint>
#include <variant>

namespace marrowby_vi_gui::updater {

struct BootloaderStep {
  struct RestartingIntoBootMode {
    bool operator==(const RestartingIntoBootMode&) const = default;
  };
  // The flasher's block counts, carried as it reports them.
  struct Writing {
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    bool operator==(const Writing&) const = default;
  };
  struct Restarting {
    bool operator==(const Restarting&) const = default;
  };
  struct Checking {
    bool operator==(const Checking&) const = default;
  };
  using Value = std::variant<RestartingIntoBootMode, Writing, Restarting, Checking>;
  Value value;

  BootloaderStep() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  BootloaderStep(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  // Writing: written / total, a total of 0 counting as 1; 0 in the other steps.
  float fraction() const;
  bool operator==(const BootloaderStep&) const = default;
};

}  // namespace marrowby_vi_gui::updater
