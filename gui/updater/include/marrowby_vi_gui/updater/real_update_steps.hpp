#pragma once
// The update steps the app plugs into the Updater: the firmware step, the confirmation wait,
// the recovery step and the bootloader step, each turning its own progress into the Updater's
// progress messages and its error into the text the Updater shows.
#include "marrowby_vi_gui/updater/confirmation.hpp"
#include "marrowby_vi_gui/updater/update_steps.hpp"

#include "marrowby_vi_client/reflash/reflash.hpp"

#include <optional>

namespace marrowby_vi_gui::updater {

struct RealStepsEnv {
  InstallWaitConfig wait;  // the confirmation and the wait before a recovery write
  // The bootloader the app carries; none: the bootloader update is off and its step only fails.
  std::optional<marrowby_vi_client::reflash::BootloaderImage> bootloader;
  marrowby_vi_client::reflash::ReflashEnv reflash;
};

// The flasher's progress as the Updater's bootloader status, one to one.
BootloaderStep bootloader_step_of(const marrowby_vi_client::reflash::ReflashProgress& progress);

UpdateSteps real_update_steps(RealStepsEnv env);

}  // namespace marrowby_vi_gui::updater
