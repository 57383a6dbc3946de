#pragma once
// The all-devices mode: every plugged-in vehicle interface in one list, each checked for
// firmware updates in the background, and all of them updated together. The list holds no
// device open between operations: each check and each update run finds its device again by
// its key, opens it, and closes it.
//
//   auto list = make_all_devices(app, env, UpdateChannel::Stable, std::nullopt);  // lists at once
//   list.update([](AllDevices& a, auto& cx) { a.update_all(cx); });
//
// Entries are replaced only by a listing, and a listing never starts while an entry is being
// checked or updated, so the results of those tasks, addressed by index, reach their entry.
#include "marrowby_vi_gui/runtime_handle.hpp"
#include "marrowby_vi_gui/settings.hpp"
#include "marrowby_vi_gui/ui/entity.hpp"
#include "marrowby_vi_gui/ui/window.hpp"
#include "marrowby_vi_gui/updater/device_check.hpp"
#include "marrowby_vi_gui/updater/device_update.hpp"
#include "marrowby_vi_gui/updater/updater.hpp"
#include "marrowby_vi_gui/updater/device_entry.hpp"

#include <marrowby_vi_client/transport/transport.hpp>
#include <marrowby_vi_client/transport/usb/usb_device.hpp>
#include <marrowby_vi_releases/factory.hpp>
#include <marrowby_vi_releases/plan.hpp>
#include <platform/http/client.hpp>
#include <platform/usb/context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace marrowby_vi_gui::all_devices {

// What the mode reaches: the runtime its tasks run on, the USB layer, the shared HTTP client
// and the release bucket, and the waits of restart and return.
struct AllDevicesEnv {
  RuntimeHandle runtime;
  std::shared_ptr<const platform::usb::UsbContext> usb;
  std::shared_ptr<platform::http::Client> http;
  std::string bucket_base;
  RestartConfig config;
};

class AllDevices {
 public:
  AllDevices(AllDevicesEnv e, UpdateChannel c) : env(std::move(e)), channel(c) {}

  // Starts a new listing. `transport` (the followed device's, when the mode is entered) is
  // shut down before the devices are listed.
  void refresh(ui::Context<AllDevices>& cx, std::optional<marrowby_vi_client::transport::Transport> transport);
  // The listing's result.
  void on_listed(ui::Context<AllDevices>& cx, tl::expected<std::vector<UsbDevice>, std::string> result);
  // A USB listing the Updater made after a hotplug event: lists again when the devices changed.
  void sync_with_listing(ui::Context<AllDevices>& cx, const std::vector<UsbDevice>& records);
  // "Check Again".
  void check_again(ui::Context<AllDevices>& cx);
  // The update channel changed in the settings: kept, then checked again; refused while updating.
  void set_channel(ui::Context<AllDevices>& cx, UpdateChannel new_channel);
  // One entry's check ended. `generation` is the listing the entry came from.
  void on_check_result(ui::Context<AllDevices>& cx, std::size_t index, std::uint64_t generation,
                       const std::string& id_text, CheckOutcome outcome);

  // "Update N Devices": one run per entry with an update, all at once.
  void update_all(ui::Context<AllDevices>& cx);
  void on_update_progress(ui::Context<AllDevices>& cx, std::size_t index, DeviceEntryState state);
  void on_update_finished(ui::Context<AllDevices>& cx, std::size_t index, tl::expected<RunDone, std::string> result);

  // The all-devices view (render_all_devices_updates).
  ui::Element render(ui::ViewContext<AllDevices>& cx) const;

  // True while an entry is still being checked.
  bool any_checking() const;
  // Entries with something to install.
  std::size_t updates_available() const;
  // Neither listing, checking nor updating.
  bool idle() const { return !listing && !any_checking() && updates_running == 0; }

  AllDevicesEnv env;  // the runtime, the USB layer, the HTTP client
  std::vector<DeviceEntry> devices;
  std::optional<std::string> error;
  std::uint64_t updates_running = 0;
  bool listing = false;
  bool recheck_pending = false;
  UpdateChannel channel;
  // Counts listings; results of tasks started for an older listing are dropped.
  std::uint64_t generation = 0;
};

// Makes the entity and runs its first refresh with `transport` (the followed device's, if any).
ui::Entity<AllDevices> make_all_devices(ui::App& app, AllDevicesEnv env, UpdateChannel channel,
                                        std::optional<marrowby_vi_client::transport::Transport> transport);

// How the Updater enters the mode: a fresh entity over `usb`, the release bucket and the waits
// each time "All devices" is picked, redrawing the Updater whenever it changes.
updater::MakeAllDevices all_devices_mode(std::shared_ptr<const platform::usb::UsbContext> usb, std::string bucket_base,
                                         RestartConfig config = {});
// The entity of a mode all_devices_mode made.
ui::Entity<AllDevices> all_devices_entity(const updater::AllDevicesMode& mode);

}  // namespace marrowby_vi_gui::all_devices
