#pragma once
// The bootloader step: the bootloader image rewritten through the chip's ROM serial loader.
// With a connection the device is first restarted into its boot mode (reflash_bootloader);
// without one the board is already there (reflash_device). Every progress message of the
// reflash reaches `report` unchanged and in order; the outcome is logged inside the
// `bootloader_update` span the starter opened.
#include "marrowby_vi_client/reflash/reflash.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "platform/log/log.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>

namespace marrowby_vi_gui::updater {

struct BootloaderStepEnd {
  marrowby_vi_client::reflash::MacAddress mac;  // the board it worked with, kept for Retry
  std::optional<marrowby_vi_client::reflash::ReflashError> error;
};

using ReflashReport = std::function<void(const marrowby_vi_client::reflash::ReflashProgress&)>;

// INFO "Bootloader updated" or ERROR "Bootloader update failed" {error}, under `span`. The
// transport, when there is one, is used up.
asio::awaitable<BootloaderStepEnd> run_bootloader_step(std::optional<marrowby_vi_client::transport::Transport> client,
                                                       marrowby_vi_client::reflash::MacAddress mac,
                                                       marrowby_vi_client::reflash::BootloaderImage image,
                                                       ReflashReport report, marrowby_vi_client::reflash::ReflashEnv env,
                                                       platform::log::SpanId span);

}  // namespace marrowby_vi_gui::updater
