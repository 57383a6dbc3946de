#pragma once
// Every wait of the Updater, gathered so that tests run them in milliseconds.
#include <marrowby_vi_gui/device/open_device.hpp>

#include <marrowby_vi_client/protocol/store/requests.hpp>
#include <marrowby_vi_client/protocol/system/requests.hpp>
#include <platform/http/client.hpp>

#include <chrono>

namespace marrowby_vi_gui::updater {

struct UpdaterConfig {
  // After a USB arrival, how long the Updater lets the device settle before it lists again.
  std::chrono::milliseconds arrival_settle{500};
  // After a restart, how long it waits for the device's arrival before it looks for it itself.
  std::chrono::milliseconds restart_wait{15'000};
  // Opening a device: the reply time-out of its client (30 s) and the USB link's own waits.
  device::OpenDeviceConfig open;
  // Opening and identifying it, from the listing to the last read: as long as the all-devices
  // mode allows.
  std::chrono::milliseconds identify_limit{5'000};
  // The restart request: how long it waits for the device's answer before it takes the
  // restart as begun.
  marrowby_vi_client::protocol::system::RestartTiming restart;
  // The storage erase: how long it waits for the device's answer (3 s) before it takes the
  // erase as accepted.
  marrowby_vi_client::protocol::store::EraseTiming erase;
  // The HTTP client of the checks and downloads: 15 s to connect, 30 s without data; no
  // overall limit.
  platform::http::ClientConfig http;
};

}  // namespace marrowby_vi_gui::updater
