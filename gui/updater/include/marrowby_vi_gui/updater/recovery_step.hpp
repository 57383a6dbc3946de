#pragma once
// The recovery-firmware step: which recovery release to write and how its outcome is worded.
// With a release (the user asked for it) it writes that release. After the last step of a
// firmware run it looks the release up itself in the factory manifest, with the recovery
// state and board revision of the device as it came back, and writes it when one is published.
// Every failure logs ERROR "Recovery firmware update failed" {error}; the transport always
// comes back.
#include "marrowby_vi_gui/updater/confirmation.hpp"
#include "marrowby_vi_gui/updater/update_steps.hpp"

#include <asio/awaitable.hpp>

namespace marrowby_vi_gui::updater {

// Progress goes out as (the release's version, the status) once the release is known.
asio::awaitable<RecoveryStepResult> run_recovery_step(RecoveryStepInput input, InstallWaitConfig wait = {});

}  // namespace marrowby_vi_gui::updater
