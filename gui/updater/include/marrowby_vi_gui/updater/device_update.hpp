#pragma once
// One device's run of an update of all devices: its plan installed release by release across
// its restarts, then its recovery firmware brought up to date. The run opens its own device,
// found by its key, and reports whole entry states into its progress channel.
#include "marrowby_vi_gui/updater/device_entry.hpp"
#include "marrowby_vi_gui/updater/restart_and_return.hpp"

#include <platform/http/client.hpp>
#include <platform/log/log.hpp>
#include <platform/runtime/channel.hpp>

#include <memory>
#include <optional>
#include <string>

namespace marrowby_vi_gui::all_devices {

struct UpdateRun {
  DeviceKey key;
  std::string id_text;                  // names the device in the log
  UpdatePlan plan;                      // possibly empty: a recovery-only run
  std::optional<RecoveryRelease> recovery;
  platform::usb::UsbContext usb;
  std::shared_ptr<platform::http::Client> http;
  std::string bucket_base;
  RestartConfig config;
  platform::log::SpanId span = 0;  // the run's firmware_update span
};

struct RunDone {
  UsbDevice usb;         // as last found
  std::string firmware;  // as last identified
  UpdateOutcome outcome;
};
using RunResult = tl::expected<RunDone, std::string>;

// The body of a run. Sends only Updating, Restarting and Finishing states.
asio::awaitable<RunResult> install_on_device(UpdateRun run, platform::runtime::Sender<DeviceEntryState> progress);

// The run's task: install_on_device, then "Firmware updates installed" or "Firmware update
// failed" logged. The progress channel closes when it ends.
asio::awaitable<RunResult> update_device(UpdateRun run, platform::runtime::Sender<DeviceEntryState> progress);

}  // namespace marrowby_vi_gui::all_devices
