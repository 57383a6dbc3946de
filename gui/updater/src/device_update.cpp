/*
 * Runs a whole update plan on one device: it opens the device, installs the releases in plan order
 * with a restart and a version check after each, then writes recovery firmware if there is one to
 * write. Progress leaves through a sender as entry states, and the outcome is either a finished
 * run or one error string. The outer coroutine adds only logging around the inner one, which does
 * the work.
 */
#include "marrowby_vi_gui/updater/device_update.hpp"

#include "marrowby_vi_gui/updater/install_image.hpp"
#include "marrowby_vi_gui/updater/recovery_write.hpp"

#include <marrowby_vi_releases/factory.hpp>
#include <platform/log/log.hpp>

#include <fmt/format.h>

namespace marrowby_vi_gui::all_devices {

namespace log = platform::log;
namespace rt = platform::runtime;

namespace {

constexpr std::string_view TARGET = "marrowby_vi_gui::all_devices";

// The all-devices sink: every report becomes the entry's Updating state for this step.
class EntrySink final : public updater::ProgressSink {
 public:
  EntrySink(rt::Sender<DeviceEntryState>& progress, std::uint64_t step, std::uint64_t steps, bool recovery)
      : progress_(progress), step_(step), steps_(steps), recovery_(recovery) {}
  void report(std::string_view label, const updater::InstallProgress& status) override {
    // With `recovery_` set, a label of "1.4.0" is shown as "recovery firmware 1.4.0".
    std::string to = recovery_ ? fmt::format("recovery firmware {}", label) : std::string(label);
    progress_.send_now(Updating{std::move(to), status, step_, steps_});
  }

 private:
  // Held by reference, so the sender must outlive the sink; here both live in coroutine frames
  // that last until the write has been awaited.
  rt::Sender<DeviceEntryState>& progress_;
  std::uint64_t step_, steps_;
  bool recovery_;
};

// The recovery firmware, once the device no longer says it is installing.
asio::awaitable<tl::expected<void, std::string>> write_recovery(Transport& client, const RecoveryRelease& release,
                                                                const UpdateRun& run,
                                                                rt::Sender<DeviceEntryState>& progress) {
  // Recovery is counted as a run of its own, shown as step 1 of 1 even after a plan of several
  // releases.
  EntrySink sink(progress, 1, 1, true);
  auto write = updater::write_recovery_firmware(client, release, run.http, sink, run.config.finish, run.span);
  auto written = co_await std::move(write);
  if (!written) co_return tl::unexpected(written.error().message());
  co_return tl::expected<void, std::string>{};
}

}  // namespace

// Both parameters are taken by value because the sinks and the release references point into them
// across suspensions.
asio::awaitable<RunResult> install_on_device(UpdateRun run, rt::Sender<DeviceEntryState> progress) {
  auto open = open_and_identify(run.usb, run.key, run.config);
  auto opened = co_await std::move(open);
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  OpenedDevice device = std::move(*opened);

  const std::uint64_t steps = run.plan.size();
  for (std::uint64_t i = 0; i < steps; ++i) {
    const auto& release = run.plan[i];
    // Steps are shown from 1: in a plan of three, index 0 reports step 1 of 3.
    EntrySink sink(progress, i + 1, steps, false);
    auto install = updater::install_image(device.client, release.image, release.version, run.http, sink);
    auto installed = co_await std::move(install);
    if (!installed) co_return tl::unexpected(installed.error().message());
    progress.send_now(Restarting{release.version});
    // The client is moved into the restart, so `device` must not be used for requests until it is
    // replaced by the device that came back.
    auto restart = restart_and_wait(std::move(device.client), run.usb, run.key, run.config);
    auto back = co_await std::move(restart);
    if (!back) co_return tl::unexpected(std::move(back.error()));
    device = std::move(*back);
    // Stops the run before the next release is installed on a device that came back with a
    // different version.
    if (auto not_taken = returned_version_error(device.firmware.version, release.version))
      co_return tl::unexpected(std::move(*not_taken));
    progress.send_now(Finishing{release.version});
    // The next release, or the recovery write, starts only once this wait has succeeded.
    auto finish = updater::await_finish(device.client, release.version, run.config.finish);
    auto finished = co_await std::move(finish);
    if (!finished) co_return tl::unexpected(std::move(finished.error()));
  }

  UpdateOutcome outcome;
  // With no firmware to install, the recovery release chosen before the run still applies. After
  // an install, `run.recovery` is not consulted.
  if (run.plan.empty()) {
    if (run.recovery) {
      auto write = write_recovery(device.client, *run.recovery, run, progress);
      auto written = co_await std::move(write);
      if (!written) co_return tl::unexpected(updater::recovery_update_failed_message(written.error()));
      outcome.recovery = run.recovery->version;
    }
  } else {
    const std::string last = run.plan.back().version;
    outcome.firmware = last;
    // Looked up again for the firmware the device now runs.
    auto lookup = marrowby_vi_releases::factory::parse_release_manifest(
        run.http, run.bucket_base, device.recovery_firmware, board_revision(device.usb.bcd_device));
    auto found = co_await std::move(lookup);
    // Lookup and write failures are both collected here, so the error can also say that firmware
    // `last` was installed. Finding no recovery release is not a failure and leaves
    // `outcome.recovery` unset.
    std::optional<std::string> failure;
    if (!found) {
      failure = found.error().message();
    } else if (*found) {
      auto write = write_recovery(device.client, **found, run, progress);
      auto written = co_await std::move(write);
      if (written) {
        outcome.recovery = (*found)->version;
      } else {
        failure = written.error();
      }
    }
    if (failure)
      co_return tl::unexpected(updater::recovery_after_update_failed_message(last, *failure));
  }
  co_await marrowby_vi_client::transport::shutdown_transport(device.client);
  co_return RunDone{std::move(device.usb), std::move(device.firmware.version), std::move(outcome)};
}

asio::awaitable<RunResult> update_device(UpdateRun run, rt::Sender<DeviceEntryState> progress) {
  // Copied first, because `run` is moved into the install and the span is needed for logging
  // afterwards.
  const auto span = run.span;
  auto op = install_on_device(std::move(run), std::move(progress));
  auto result = co_await std::move(op);
  if (result) {
    if (log::enabled(log::Level::Info, TARGET)) log::event(log::Level::Info, TARGET, "Firmware updates installed", {}, span);
  } else if (log::enabled(log::Level::Error, TARGET)) {
    log::event(log::Level::Error, TARGET, "Firmware update failed", {{"error", result.error()}}, span);
  }
  co_return result;
}

}  // namespace marrowby_vi_gui::all_devices
