#pragma once
// The Updater's update status: what the update panel draws.
#include "marrowby_vi_gui/updater/bootloader_step.hpp"
#include "marrowby_vi_gui/updater/update_outcome.hpp"

#include <marrowby_vi_releases/factory.hpp>
#include <marrowby_vi_releases/manifest.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace marrowby_vi_gui::updater {

using marrowby_vi_releases::update::Release;
using marrowby_vi_releases::factory::RecoveryRelease;

struct UpdateStatus {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Checking {
    bool operator==(const Checking&) const = default;
  };
  struct UpToDate {
    std::optional<std::string> latest;  // the channel's newest release when it differs from the device's
    std::optional<RecoveryRelease> recovery;
    bool operator==(const UpToDate&) const = default;
  };
  struct UpdateAvailable {
    std::vector<Release> releases;  // the plan, in installation order
    bool operator==(const UpdateAvailable&) const = default;
  };
  struct Downloading {
    float progress = 0;  // 0 to 1
    bool operator==(const Downloading&) const = default;
  };
  struct Writing {
    float progress = 0;  // 0 to 1
    bool operator==(const Writing&) const = default;
  };
  struct Finalizing {
    bool operator==(const Finalizing&) const = default;
  };
  struct Finishing {
    std::uint32_t seconds_left = 0;
    bool operator==(const Finishing&) const = default;
  };
  struct Updated {
    UpdateOutcome outcome;
    bool operator==(const Updated&) const = default;
  };
  struct Unavailable {
    std::string reason;  // the device views' text of the planner's reason
    bool operator==(const Unavailable&) const = default;
  };
  struct Bootloader {
    BootloaderStep step;
    bool operator==(const Bootloader&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  using Value = std::variant<Idle, Checking, UpToDate, UpdateAvailable, Downloading, Writing, Finalizing, Finishing,
                             Updated, Unavailable, Bootloader, Failed>;
  Value value;

  UpdateStatus() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T&&>>>
  UpdateStatus(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  template <class T>
  T* get_if() { return std::get_if<T>(&value); }
  // The variant's name, with its data: Idle, Writing(0.5), Failed("..."), for logs and tests.
  std::string log_form() const;
  bool operator==(const UpdateStatus&) const = default;
};

// The busy set: the device is being changed and may restart on its own (Downloading, Writing,
// Finalizing, Finishing, Bootloader). The quit guard, the channel lock and most guards read it.
bool is_busy_status(const UpdateStatus& status);

}  // namespace marrowby_vi_gui::updater
