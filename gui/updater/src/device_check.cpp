/*
 * Opens one device, notes its firmware, recovery state and board revision, lets go of it, and then
 * asks the release server what updates fit. A failed open or firmware lookup ends the check with
 * an error string, whereas the recovery lookup's result is handed on as it came.
 */
#include "marrowby_vi_gui/updater/device_check.hpp"

#include <marrowby_vi_releases/check.hpp>

#include <asio/experimental/awaitable_operators.hpp>

namespace marrowby_vi_gui::all_devices {

asio::awaitable<CheckOutcome> check_device(CheckInput input) {
  auto open = open_and_identify(input.usb, input.key, input.config);
  auto opened = co_await std::move(open);
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  // Copied out because `opened` is overwritten before the lookups use these values.
  auto firmware = opened->firmware;
  auto recovery_state = opened->recovery_firmware;
  auto revision = board_revision(opened->usb.bcd_device);
  // Closed before any request goes out to the network, so other apps may use it meanwhile.
  co_await marrowby_vi_client::transport::shutdown_transport(opened->client);
  // Destroys the opened device now; otherwise it would live in the coroutine frame until both
  // lookups finish.
  opened = tl::unexpected(std::string());

  using namespace asio::experimental::awaitable_operators;
  auto firmware_check =
      marrowby_vi_releases::update::check_firmware_releases(input.http, input.bucket_base, input.channel, firmware);
  auto recovery_check = marrowby_vi_releases::factory::check_recovery_firmware_releases(input.http, input.bucket_base,
                                                                                       recovery_state, revision);
  auto [plan, recovery] = co_await (std::move(firmware_check) && std::move(recovery_check));
  if (!plan) co_return tl::unexpected(plan.error().message());
  co_return CheckDone{firmware.version, std::move(*plan), std::move(recovery)};
}

}  // namespace marrowby_vi_gui::all_devices
