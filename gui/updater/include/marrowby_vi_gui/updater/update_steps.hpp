#pragma once
// The long device work the Updater starts but does not do itself: the firmware step, the
// recovery-firmware step, the bootloader step and the confirmation wait. Each is a function
// that makes the task's coroutine from its inputs; the Updater spawns it on the runtime, reads
// its progress channel on the UI thread and hands its result to the matching handler. Tests
// plug in fakes; the app plugs in the real steps.
//
// Every step owns what it is given. The firmware and recovery steps and the confirmation hand
// the client back in their result (none only when they lost it); the bootloader step uses it
// up. A step closes its progress sender when it ends (dropping it does). `span` is the span
// the step runs in (0: none): the Updater spawns the step's task in it, so everything the step
// logs, and a panic in it, lies inside it; the step names it as its outcome events' parent.
#include "marrowby_vi_gui/updater/bootloader_step.hpp"
#include "marrowby_vi_gui/updater/confirm_outcome.hpp"
#include "marrowby_vi_gui/updater/recovery_target.hpp"
#include "marrowby_vi_gui/updater/update_outcome.hpp"
#include "marrowby_vi_gui/updater/update_status.hpp"

#include <marrowby_vi_client/reflash/mac_address.hpp>
#include <marrowby_vi_client/transport/transport.hpp>
#include <marrowby_vi_releases/factory.hpp>
#include <platform/http/client.hpp>
#include <platform/log/log.hpp>
#include <platform/runtime/channel.hpp>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marrowby_vi_gui::updater {

using marrowby_vi_client::reflash::MacAddress;
using marrowby_vi_client::transport::Transport;

// Installs one release of a plan. Progress: whole statuses (Downloading, Writing, Finalizing).
struct FirmwareStepInput {
  Transport client;
  Release release;
  std::shared_ptr<platform::http::Client> http;
  platform::runtime::Sender<UpdateStatus> progress;
  platform::log::SpanId span = 0;  // firmware_update
};
struct FirmwareStepResult {
  std::optional<Transport> client;
  std::optional<std::string> error;  // the error's text; the handler shows "Update failed: {}"
};
using FirmwareStep = std::function<asio::awaitable<FirmwareStepResult>(FirmwareStepInput)>;

// Writes recovery firmware. Progress: the recovery version it writes (none until known) and a
// whole status.
struct RecoveryProgress {
  std::optional<std::string> version;
  UpdateStatus status;
};
struct RecoveryStepInput {
  Transport client;
  RecoveryTarget target;
  std::shared_ptr<platform::http::Client> http;
  std::string bucket_base;
  // The connected device's recovery-firmware state and board revision, for the look-up after a
  // firmware run.
  marrowby_vi_releases::factory::RecoveryFirmwareState recovery_state;
  std::uint8_t board_revision = 1;
  platform::runtime::Sender<RecoveryProgress> progress;
  platform::log::SpanId span = 0;  // recovery_update
};
struct RecoveryStepResult {
  std::optional<Transport> client;
  // What it installed, or the failure's whole text ("Could not update the recovery firmware: {}"
  // or "Updated to {}, but could not update its recovery firmware: {}").
  tl::expected<UpdateOutcome, std::string> outcome;
};
using RecoveryStep = std::function<asio::awaitable<RecoveryStepResult>(RecoveryStepInput)>;

// Rewrites the bootloader through the chip's ROM loader: with a client it restarts the device
// into its boot mode first; without one the board is already there.
struct BootloaderStepInput {
  std::optional<Transport> client;
  MacAddress mac;
  platform::runtime::Sender<BootloaderStep> progress;
  platform::log::SpanId span = 0;  // bootloader_update
};
struct BootloaderStepResult {
  MacAddress mac;                    // the board it worked with
  std::optional<std::string> error;  // the error's text; "Bootloader update failed: {}"
};
using BootloaderStepTask = std::function<asio::awaitable<BootloaderStepResult>(BootloaderStepInput)>;

// Waits until the device has finished installing the firmware it came back with. Progress:
// the seconds the device says it still needs.
struct ConfirmInput {
  Transport client;
  platform::runtime::Sender<std::uint32_t> seconds;
};
struct ConfirmResult {
  Transport client;
  ConfirmOutcome outcome;
};
using ConfirmTask = std::function<asio::awaitable<ConfirmResult>(ConfirmInput)>;

struct UpdateSteps {
  FirmwareStep firmware;
  RecoveryStep recovery;
  BootloaderStepTask bootloader;
  ConfirmTask confirm;
};

}  // namespace marrowby_vi_gui::updater
