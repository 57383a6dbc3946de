#pragma once
// Writing a recovery-firmware release onto a connected device: wait until the device has
// finished installing its firmware (it may have just restarted into a new one), then install
// the release's image with no authentication. The Updater's recovery step and the all-devices
// run call it with their own sinks; the label of every report is the release's version.
#include "marrowby_vi_gui/updater/confirmation.hpp"
#include "marrowby_vi_gui/updater/install_error.hpp"
#include "marrowby_vi_gui/updater/install_progress.hpp"

#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_releases/factory.hpp"
#include "platform/http/client.hpp"
#include "platform/log/log.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace marrowby_vi_gui::updater {

struct RecoveryWriteError {
  std::variant<WaitError, InstallError> value;
  // The cause's text.
  std::string message() const;
  // "Wait(TimedOut)", "Install(Download(Corrupt(CorruptImage)))".
  std::string log_form() const;
};

// On success logs INFO "Recovery firmware written" {version} under `span`.
asio::awaitable<tl::expected<void, RecoveryWriteError>> write_recovery_firmware(
    marrowby_vi_client::transport::Transport& client, marrowby_vi_releases::factory::RecoveryRelease release,
    std::shared_ptr<platform::http::Client> http, ProgressSink& sink, InstallWaitConfig wait = {},
    platform::log::SpanId span = 0);

// "Could not update the recovery firmware: {error}".
std::string recovery_update_failed_message(std::string_view error);
// "Updated to {version}, but could not update its recovery firmware: {error}".
std::string recovery_after_update_failed_message(std::string_view version, std::string_view error);

}  // namespace marrowby_vi_gui::updater
