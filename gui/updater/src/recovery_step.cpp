/*
 * Carries out the recovery firmware update in the two ways it can begin: with a release already
 * chosen, or after a firmware update, when a look-up decides which release, if any, to write. The
 * transport is moved out of the input, lent by reference to the write, and handed back whether the
 * write succeeded or not, so the caller can go on using the connection. Reported failures become
 * finished message texts in the outcome, worded by which of the two ways led there.
 */
#include "marrowby_vi_gui/updater/recovery_step.hpp"

#include "marrowby_vi_gui/updater/log_target.hpp"
#include "marrowby_vi_gui/updater/recovery_write.hpp"
#include "marrowby_vi_gui/updater/status_sinks.hpp"

namespace marrowby_vi_gui::updater {

namespace log = platform::log;
using marrowby_vi_releases::factory::RecoveryRelease;

namespace {

asio::awaitable<tl::expected<void, RecoveryWriteError>> write(Transport& client, RecoveryRelease release,
                                                              RecoveryStepInput& input, const InstallWaitConfig& wait) {
  // The sink lives in this coroutine's frame, so it outlasts the write that borrows it.
  RecoverySink sink(input.progress);
  auto op = write_recovery_firmware(client, std::move(release), input.http, sink, wait, input.span);
  co_return co_await std::move(op);
}

}  // namespace

asio::awaitable<RecoveryStepResult> run_recovery_step(RecoveryStepInput input, InstallWaitConfig wait) {
  Transport client = std::move(input.client);
  tl::expected<UpdateOutcome, std::string> outcome;
  if (const auto* chosen = input.target.release()) {
    const std::string version = chosen->release.version;
    auto op = write(client, chosen->release, input, wait);
    auto written = co_await std::move(op);
    if (written) {
      outcome = UpdateOutcome{std::nullopt, version};
    } else {
      outcome = tl::unexpected(recovery_update_failed_message(written.error().message()));
    }
  } else {
    const std::string firmware = input.target.after_firmware()->firmware_version;
    auto lookup = marrowby_vi_releases::factory::parse_release_manifest(input.http, input.bucket_base, input.recovery_state,
                                                                         input.board_revision);
    auto found = co_await std::move(lookup);
    if (!found) {
      outcome = tl::unexpected(recovery_after_update_failed_message(firmware, found.error().message()));
    } else if (!*found) {
      // A look-up that finds nothing to write is a success: the outcome names the firmware alone.
      outcome = UpdateOutcome{firmware, std::nullopt};
    } else {
      // Copied before the release is moved from on the next line, because the outcome needs it
      // after the write.
      const std::string version = (*found)->version;
      auto op = write(client, std::move(**found), input, wait);
      auto written = co_await std::move(op);
      if (written) {
        outcome = UpdateOutcome{firmware, version};
      } else {
        outcome = tl::unexpected(recovery_after_update_failed_message(firmware, written.error().message()));
      }
    }
  }
  // The progress sender is given up before the task ends; follow_task in updater.cpp reads
  // progress until none is left and only then takes the result.
  input.progress.reset();
  if (!outcome && log::enabled(log::Level::Error, TARGET)) {
    log::event(log::Level::Error, TARGET, "Recovery firmware update failed", {{"error", outcome.error()}}, input.span);
  }
  co_return RecoveryStepResult{std::move(client), std::move(outcome)};
}

}  // namespace marrowby_vi_gui::updater
