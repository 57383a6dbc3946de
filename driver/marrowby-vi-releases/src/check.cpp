/*
 * Maps a channel number to its manifest path and runs plan_update from that address, with
 * bucket_fetch over the shared client as the source of manifests.
 */
#include "marrowby_vi_releases/check.hpp"

namespace marrowby_vi_releases::update {

std::string_view channel_manifest_path(std::uint8_t channel) {
  switch (channel) {
    case 1:
      return "marrowby-vi/beta/manifest.json";
    case 2:
      return "marrowby-vi/nightly/manifest.json";
    // A number outside the list, such as 7, leaves the switch here and gets the Stable path.
    default:
      break;
  }
  return "marrowby-vi/manifest.json";
}

asio::awaitable<tl::expected<UpdateCheck, PlanError>> check_firmware_releases(
    std::shared_ptr<platform::http::Client> http, std::string bucket_base, std::uint8_t channel, DeviceFirmware device) {
  std::string start = bucket_url(bucket_base, channel_manifest_path(channel));
  auto op = plan_update(std::move(start), std::move(device), bucket_fetch(std::move(http)));
  co_return co_await std::move(op);
}

}  // namespace marrowby_vi_releases::update
