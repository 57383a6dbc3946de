/*
 * Supplies the working versions of the update steps as a set of callables, and translates install
 * and bootloader progress into the states the updater shows. Each callable starts a coroutine that
 * owns its input, runs the real operation and reduces any error to a message. The firmware and
 * confirm steps also hand the connection back, so that it can be used by what follows.
 */
#include "marrowby_vi_gui/updater/real_update_steps.hpp"

#include "marrowby_vi_gui/updater/bootloader_update_step.hpp"
#include "marrowby_vi_gui/updater/firmware_step.hpp"
#include "marrowby_vi_gui/updater/recovery_step.hpp"
#include "marrowby_vi_gui/updater/status_sinks.hpp"

namespace marrowby_vi_gui::updater {

namespace reflash = marrowby_vi_client::reflash;

// Finalise leaves the switch for the shared return, which carries no fraction; the return after
// the switch also gives the function a value for a stage outside the enum.
UpdateStatus install_status(const InstallProgress& progress) {
  switch (progress.stage) {
    case InstallStage::Download: return UpdateStatus::Downloading{progress.fraction};
    case InstallStage::Write: return UpdateStatus::Writing{progress.fraction};
    case InstallStage::Finalise: break;
  }
  return UpdateStatus::Finalizing{};
}

// Built like install_status: Checking falls out to the final return. Only Writing carries numbers,
// as written and total counts.
BootloaderStep bootloader_step_of(const reflash::ReflashProgress& progress) {
  switch (progress.kind) {
    case reflash::ReflashProgress::Kind::RestartingIntoBoot: return BootloaderStep::RestartingIntoBootMode{};
    case reflash::ReflashProgress::Kind::Writing: return BootloaderStep::Writing{progress.written, progress.total};
    case reflash::ReflashProgress::Kind::Restarting: return BootloaderStep::Restarting{};
    case reflash::ReflashProgress::Kind::Checking: break;
  }
  return BootloaderStep::Checking{};
}

namespace {

// Each step is a free coroutine that owns copies of what it needs: the lambdas that make them
// capture nothing a running step reads, since a step may outlive the Updater that holds them.

asio::awaitable<FirmwareStepResult> firmware(FirmwareStepInput in) {
  auto sink = std::make_shared<StatusSink>(std::move(in.progress));
  auto op = run_firmware_step(std::move(in.client), std::move(in.release), std::move(in.http), std::move(sink), in.span);
  auto end = co_await std::move(op);
  std::optional<std::string> error;
  // Only the text of the error goes on from here; the client is returned whether or not the step
  // failed.
  if (end.error) error = end.error->message();
  co_return FirmwareStepResult{std::move(end.client), std::move(error)};
}

asio::awaitable<ConfirmResult> confirm(ConfirmInput in, InstallWaitConfig wait) {
  // The wait works on `in.client` while `in` stays in this frame; the client is moved out only
  // after it has ended.
  auto op = await_confirmation(in.client, std::move(in.seconds), std::move(wait));
  auto outcome = co_await std::move(op);
  co_return ConfirmResult{std::move(in.client), std::move(outcome)};
}

asio::awaitable<BootloaderStepResult> bootloader(BootloaderStepInput in, std::optional<reflash::BootloaderImage> image,
                                                 reflash::ReflashEnv env) {
  if (!image) {
    // Never offered without a carried image; a call anyway writes nothing.
    co_return BootloaderStepResult{in.mac, std::string("This app carries no bootloader to write")};
  }
  ReflashReport report = [tx = in.progress](const reflash::ReflashProgress& p) mutable { tx.send_now(bootloader_step_of(p)); };
  // The report has its own copy of the sender, so dropping this one leaves the report holding the
  // step's only sender, and it goes away with the report.
  in.progress.reset();
  auto op = run_bootloader_step(std::move(in.client), in.mac, std::move(*image), std::move(report), std::move(env), in.span);
  auto end = co_await std::move(op);
  std::optional<std::string> error;
  if (end.error) error = end.error->message();
  // No client comes back from this step, just the MAC address it was started with and any error.
  co_return BootloaderStepResult{end.mac, std::move(error)};
}

}  // namespace

UpdateSteps real_update_steps(RealStepsEnv env) {
  UpdateSteps steps;
  steps.firmware = [](FirmwareStepInput in) { return firmware(std::move(in)); };
  // The wait settings are copied out of `env` now and copied again into each step, so neither
  // `env` nor this lambda has to outlive a running step.
  steps.confirm = [wait = env.wait](ConfirmInput in) { return confirm(std::move(in), wait); };
  steps.recovery = [wait = env.wait](RecoveryStepInput in) { return run_recovery_step(std::move(in), wait); };
  // The captured image stays intact because each call passes a copy, which the step may then move
  // from; the callable can therefore be used again.
  steps.bootloader = [image = env.bootloader, reflash_env = env.reflash](BootloaderStepInput in) {
    return bootloader(std::move(in), image, reflash_env);
  };
  return steps;
}

}  // namespace marrowby_vi_gui::updater
