#pragma once
// The firmware step: one release of a plan installed on the followed device, its outcome
// logged inside the `firmware_update` span the starter opened. The transport always comes
// back; what happens next (restart, confirmation, the next release) is the Updater's.
#include "marrowby_vi_gui/updater/install_error.hpp"
#include "marrowby_vi_gui/updater/install_progress.hpp"

#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_releases/manifest.hpp"
#include "platform/http/client.hpp"
#include "platform/log/log.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace marrowby_vi_gui::updater {

struct FirmwareStepEnd {
  marrowby_vi_client::transport::Transport client;
  std::optional<InstallError> error;
};

// install_image for `release`, then INFO "Firmware update written" or ERROR "Firmware update
// failed" {error}, both under `span`. The sink is released before the step returns (a sink
// that holds a channel's sender closes it then).
asio::awaitable<FirmwareStepEnd> run_firmware_step(marrowby_vi_client::transport::Transport client,
                                                   marrowby_vi_releases::update::Release release,
                                                   std::shared_ptr<platform::http::Client> http,
                                                   std::shared_ptr<ProgressSink> sink, platform::log::SpanId span);

}  // namespace marrowby_vi_gui::updater
