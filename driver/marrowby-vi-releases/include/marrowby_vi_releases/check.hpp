#pragma once
// The firmware release check: planning over the channel's manifests in the release bucket.
// The caller runs it joined with factory::check_recovery_firmware_releases, in one task.
#include "marrowby_vi_releases/plan.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marrowby_vi_releases::update {

// The manifest path of an update channel, by the channel's number: 0 Stable
// "marrowby-vi/manifest.json", 1 Beta "marrowby-vi/beta/manifest.json", 2 Nightly
// "marrowby-vi/nightly/manifest.json". Other numbers are Stable's.
std::string_view channel_manifest_path(std::uint8_t channel);

// plan_update from `bucket_base` + "/" + the channel's path, fetching with the shared client.
asio::awaitable<tl::expected<UpdateCheck, PlanError>> check_firmware_releases(
    std::shared_ptr<platform::http::Client> http, std::string bucket_base, std::uint8_t channel, DeviceFirmware device);

}  // namespace marrowby_vi_releases::update
