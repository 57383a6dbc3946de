#pragma once
// The background check of one entry of the all-devices list: the device is found by its key,
// opened and identified, closed again before anything is fetched, and then the same firmware
// and recovery checks as the single device's run for it on the list's channel.
#include "marrowby_vi_gui/updater/restart_and_return.hpp"

#include <marrowby_vi_releases/factory.hpp>
#include <marrowby_vi_releases/plan.hpp>
#include <platform/http/client.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace marrowby_vi_gui::all_devices {

struct CheckInput {
  DeviceKey key;
  std::uint8_t channel = 0;
  platform::usb::UsbContext usb;
  std::shared_ptr<platform::http::Client> http;
  std::string bucket_base;
  RestartConfig config;
};

struct CheckDone {
  std::string firmware;  // the device's firmware version
  marrowby_vi_releases::update::UpdateCheck check;
  std::optional<marrowby_vi_releases::factory::RecoveryRelease> recovery;
};
// A planning error is the check's error, with its text.
using CheckOutcome = tl::expected<CheckDone, std::string>;

asio::awaitable<CheckOutcome> check_device(CheckInput input);

}  // namespace marrowby_vi_gui::all_devices
