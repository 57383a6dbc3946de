/*
 * Turns the update statuses and their parts into the values that the panel, the log and the guards
 * need: texts, a progress fraction and the test for work in progress. The functions work from
 * their arguments alone and share no state. Several of them choose by alternative, so a new status
 * or step has to be considered in each.
 */
#include "marrowby_vi_gui/updater/bootloader_step.hpp"
#include "marrowby_vi_gui/updater/device_connection.hpp"
#include "marrowby_vi_gui/updater/update_outcome.hpp"
#include "marrowby_vi_gui/updater/update_status.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marrowby_vi_gui::updater {

// 256 written of 1024 gives 0.25, and a step other than Writing gives 0. A total of 0 is raised to
// 1 to keep the division defined. The division is done in double because a float cannot hold large
// counts exactly.
float BootloaderStep::fraction() const {
  const auto* w = get_if<Writing>();
  if (!w) return 0.0f;
  return static_cast<float>(static_cast<double>(w->written) / static_cast<double>(std::max<std::uint64_t>(w->total, 1)));
}

std::string UpdateOutcome::text() const {
  // Tested first, since each of the single tests below also holds when both are set.
  if (firmware && recovery) return fmt::format("✓ Updated to {}, and its recovery firmware to {}", *firmware, *recovery);
  if (firmware) return fmt::format("✓ Updated to {}", *firmware);
  if (recovery) return fmt::format("✓ Recovery firmware updated to {}", *recovery);
  return "✓ Updated";
}

// The guard that keeps a second job, a device switch or the closing of the window from cutting
// into work on the device. Checking is not on the list, so those stay possible during a check. A
// new status that stands for work on the device has to be added here.
bool is_busy_status(const UpdateStatus& status) {
  return status.is<UpdateStatus::Downloading>() || status.is<UpdateStatus::Writing>() ||
         status.is<UpdateStatus::Finalizing>() || status.is<UpdateStatus::Finishing>() ||
         status.is<UpdateStatus::Bootloader>();
}

namespace {

std::string step_log_form(const BootloaderStep& step) {
  if (step.is<BootloaderStep::RestartingIntoBootMode>()) return "RestartingIntoBootMode";
  if (const auto* w = step.get_if<BootloaderStep::Writing>()) return fmt::format("Writing({}/{})", w->written, w->total);
  if (step.is<BootloaderStep::Restarting>()) return "Restarting";
  // Also what a step kind unknown to the tests above would be logged as.
  return "Checking";
}

}  // namespace

std::string UpdateStatus::log_form() const {
  using S = UpdateStatus;
  // Free texts are written with {:?}, fmt's debug form, which quotes and escapes them, so a
  // message with quotes or line breaks stays one readable value in the log line.
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, S::Idle>) return "Idle";
        else if constexpr (std::is_same_v<V, S::Checking>) return "Checking";
        else if constexpr (std::is_same_v<V, S::UpToDate>)
          return fmt::format("UpToDate(latest: {}, recovery: {})", v.latest.value_or("none"),
                             v.recovery ? v.recovery->version : std::string("none"));
        else if constexpr (std::is_same_v<V, S::UpdateAvailable>) {
          std::string versions;
          // The separator is put before each version but the first: 1.1 and 1.2 give "1.1, 1.2".
          for (const auto& r : v.releases) versions += (versions.empty() ? "" : ", ") + r.version;
          return fmt::format("UpdateAvailable([{}])", versions);
        } else if constexpr (std::is_same_v<V, S::Downloading>) return fmt::format("Downloading({})", v.progress);
        else if constexpr (std::is_same_v<V, S::Writing>) return fmt::format("Writing({})", v.progress);
        else if constexpr (std::is_same_v<V, S::Finalizing>) return "Finalizing";
        else if constexpr (std::is_same_v<V, S::Finishing>) return fmt::format("Finishing({})", v.seconds_left);
        else if constexpr (std::is_same_v<V, S::Updated>) return fmt::format("Updated({:?})", v.outcome.text());
        else if constexpr (std::is_same_v<V, S::Unavailable>) return fmt::format("Unavailable({:?})", v.reason);
        else if constexpr (std::is_same_v<V, S::Bootloader>) return fmt::format("Bootloader({})", step_log_form(v.step));
        else return fmt::format("Failed({:?})", v.message);
      },
      value);
}

// Takes over the identity's data but not its client, which Updater::on_connected moves into the
// Updater by itself. The values are matched by position, so their order has to follow the members
// of Connected.
DeviceConnection::Connected DeviceConnection::Connected::from(const DeviceIdentity& identity) {
  return Connected{identity.usb, identity.firmware, identity.recovery_firmware, identity.storage, identity.mac_address};
}

}  // namespace marrowby_vi_gui::updater
