#pragma once
// One entry of the all-devices list: the device's USB record, its firmware as last read, and
// where its check or update stands.
#include "marrowby_vi_gui/updater/install_progress.hpp"
#include "marrowby_vi_gui/updater/update_outcome.hpp"

#include <marrowby_vi_client/transport/usb/usb_device.hpp>
#include <marrowby_vi_releases/factory.hpp>
#include <marrowby_vi_releases/plan.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace marrowby_vi_gui::all_devices {

using marrowby_vi_client::transport::usb::UsbDevice;
using marrowby_vi_releases::factory::RecoveryRelease;
using marrowby_vi_releases::update::UpdatePlan;

using updater::UpdateOutcome;

// The states of one entry.
struct Checking {
  bool operator==(const Checking&) const = default;
};
struct UpToDate {
  std::optional<std::string> newer_than;  // the channel's newest, when the device runs something else
  bool operator==(const UpToDate&) const = default;
};
struct UpdateAvailable {
  std::optional<UpdatePlan> plan;  // installation order; at least one of the two is present
  std::optional<RecoveryRelease> recovery;
  bool operator==(const UpdateAvailable&) const = default;
};
struct Unavailable {
  std::string reason;  // the device views' text of the reason
  bool operator==(const Unavailable&) const = default;
};
struct Updating {
  std::string to;  // the release's version, or "recovery firmware {}"
  updater::InstallProgress status;  // downloading, writing or finalizing
  std::uint64_t step = 1;  // 1-based
  std::uint64_t steps = 1;
  bool operator==(const Updating&) const = default;
};
struct Restarting {
  std::string version;
  bool operator==(const Restarting&) const = default;
};
struct Finishing {
  std::string version;
  bool operator==(const Finishing&) const = default;
};
struct Updated {
  UpdateOutcome outcome;
  bool operator==(const Updated&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
using DeviceEntryState =
    std::variant<Checking, UpToDate, UpdateAvailable, Unavailable, Updating, Restarting, Finishing, Updated, Failed>;

struct DeviceEntry {
  UsbDevice usb;
  std::optional<std::string> firmware;  // as the last check or update read it
  DeviceEntryState state;
  bool operator==(const DeviceEntry&) const = default;
};

}  // namespace marrowby_vi_gui::all_devices
