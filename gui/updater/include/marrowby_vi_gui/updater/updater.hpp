#pragma once
// The Updater: the one model of the vehicle interface the app works with. It follows whatever
// interface is plugged in: it watches USB hotplug events, lists the devices, opens one and reads
// its identity, checks the update channel, installs the planned releases one after the other
// across the device's restarts, confirms each, and drives the bootloader and recovery-firmware
// updates and the identify request. Everything here runs on the UI thread inside an update of
// the entity; the waiting work runs as tasks (on the runtime, or UI tasks for the timers) that
// report back through the handlers below and are dropped when the entity is gone.
//
//   auto updater = make_updater(app, std::move(env));   // lists, and listens for hotplug
//   updater.update([](Updater& u, Updater::Cx& cx) { u.connect(true, cx); });
#include "marrowby_vi_gui/updater/device_connection.hpp"
#include "marrowby_vi_gui/updater/firmware_match.hpp"
#include "marrowby_vi_gui/updater/pending_update.hpp"
#include "marrowby_vi_gui/updater/recovery_target.hpp"
#include "marrowby_vi_gui/updater/update_status.hpp"
#include "marrowby_vi_gui/updater/update_steps.hpp"
#include "marrowby_vi_gui/updater/updater_config.hpp"

#include <marrowby_vi_gui/device/device_requests.hpp>

#include <marrowby_vi_gui/device/open_device.hpp>
#include <marrowby_vi_gui/runtime_handle.hpp>
#include <marrowby_vi_gui/settings.hpp>
#include <marrowby_vi_gui/ui/entity.hpp>
#include <marrowby_vi_gui/ui/window.hpp>

#include <marrowby_vi_client/transport/usb/hotplug.hpp>
#include <marrowby_vi_releases/check.hpp>
#include <platform/http/client.hpp>
#include <platform/runtime/cancellation_token.hpp>
#include <platform/serial/port_lister.hpp>
#include <platform/usb/context.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marrowby_vi_gui::driver {
struct Driver;  // the J2534 driver page's model
}

namespace marrowby_vi_gui::updater {

using device::DeviceKey;
using marrowby_vi_client::transport::usb::HotplugEvent;
using marrowby_vi_client::transport::usb::HotplugWatch;

// The all-devices mode, as the Updater sees it: the entity that keeps it (and the observation
// that redraws the Updater when it changes), and what the Updater asks of it.
struct AllDevicesMode {
  std::shared_ptr<void> entity;
  ui::Subscription observation;
  std::function<std::uint64_t()> updates_running;  // device updates started and not yet ended
  std::function<bool()> examining;                 // a listing runs, or an entry is being checked
  std::function<void(UpdateChannel)> set_channel;
  std::function<void(const std::vector<UsbDevice>&)> sync_with_listing;
  // The all-devices view, for the device page's Firmware Update group.
  std::function<ui::Element(ui::Window&)> render;
};

struct Updater;

// Makes the all-devices mode's entity and starts its first listing, given the runtime, the HTTP
// client, the channel, the client of the device the Updater let go (shut down before the
// listing) and what redraws the Updater when the entity changes.
using MakeAllDevices = std::function<AllDevicesMode(ui::App&, RuntimeHandle, std::shared_ptr<platform::http::Client>,
                                                    UpdateChannel, std::optional<Transport>, std::function<void()>)>;

// A task the Updater owns: stopped (at its next await) when the Updater goes.
class OwnedTask {
 public:
  OwnedTask() = default;
  explicit OwnedTask(platform::runtime::JoinHandle<void> handle) : handle_(std::move(handle)) {}
  OwnedTask(OwnedTask&&) noexcept = default;
  OwnedTask& operator=(OwnedTask&& o) noexcept {
    handle_.abort();
    handle_ = std::move(o.handle_);
    return *this;
  }
  ~OwnedTask() { handle_.abort(); }
  bool is_finished() const { return !handle_ || handle_.is_finished(); }

 private:
  platform::runtime::JoinHandle<void> handle_;
};

// What the Updater reaches the world through, given when it is made.
struct UpdaterEnv {
  RuntimeHandle runtime;
  std::shared_ptr<const platform::usb::UsbContext> usb;
  std::string bucket_base;  // the release bucket's base address
  // The settings file; none: the user's (settings_path()).
  std::optional<std::filesystem::path> settings_file;
  // The app-wide usage-data switch telemetry reads; none: only the settings change.
  std::atomic<bool>* usage_data = nullptr;
  // The boot-mode serial ports, searched on "Retry" after a failed bootloader update.
  std::shared_ptr<platform::serial::PortLister> ports;
  // The carried bootloader's digest (none: the bootloader update is off).
  std::optional<std::array<std::uint8_t, 32>> carried_bootloader_digest =
      device::OpenDeviceEnv::built_in_bootloader_digest();
  UpdaterConfig config;
  UpdateSteps steps;
  // Makes the J2534 driver page's model with the shared HTTP client and starts its first check;
  // none: the app has no driver page (tests).
  std::function<std::optional<ui::Entity<driver::Driver>>(ui::App&, RuntimeHandle, std::shared_ptr<platform::http::Client>)>
      make_driver;
  MakeAllDevices make_all_devices;
  // Makes the hotplug watch; none: HotplugWatch::create over `usb`.
  std::function<tl::expected<HotplugWatch, platform::usb::Error>()> watch_hotplug;
};

struct Updater {
  using Cx = ui::Context<Updater>;

  // Fields, in the order of the Updater's data model.
  RuntimeHandle runtime;
  std::shared_ptr<platform::http::Client> http;
  Settings settings;
  DeviceConnection connection = DeviceConnection::NotConnected{};
  std::vector<UsbDevice> found_devices;
  std::optional<DeviceKey> locator;
  std::optional<Transport> client;
  UpdateStatus status = UpdateStatus::Idle{};
  std::optional<PendingUpdate> pending_update;
  // The network editor's state: the device's settings as last read, its inputs and notices.
  device::NetworkEditor network;
  std::optional<AllDevicesMode> all_devices;
  std::optional<ui::Entity<driver::Driver>> driver;
  OwnedTask hotplug_task;
  std::optional<MacAddress> bootloader_retry;
  bool busy = false;  // a device request task (identify, network, storage) holds the client

  // What the Updater was made with.
  std::shared_ptr<const platform::usb::UsbContext> usb;
  std::string bucket_base;
  std::optional<std::filesystem::path> settings_file;
  std::atomic<bool>* usage_data = nullptr;
  std::shared_ptr<platform::serial::PortLister> ports;
  std::optional<std::array<std::uint8_t, 32>> carried_bootloader_digest;
  UpdaterConfig config;
  UpdateSteps steps;
  MakeAllDevices make_all_devices;
  // Each restart wait counts up; a timer of an earlier wait finds another number and does nothing.
  std::uint64_t restart_generation = 0;
  // The open-and-identify task's generation: a result of an earlier `connect` is dropped.
  std::uint64_t connect_generation = 0;
  // Stops the running firmware check (stop_check) once its result can no longer be used.
  platform::runtime::CancellationToken check_stop;
  // The restart wait's timer has not ended yet: a device found missing meanwhile is still
  // waited for.
  bool restart_wait_running = false;
  // The connected device left while a busy status ran: the failure that follows is shown as why
  // it is not connected (keep_failure).
  bool left_during_work = false;
  // The NotConnected message is a failure kept after the device left; its return clears it.
  bool failure_kept = false;
  // The board's MAC address of the firmware run, when known: Retry looks for its boot-mode
  // port when the device does not come back.
  std::optional<MacAddress> run_board_mac;

  // --- Hotplug and listing ---
  void on_hotplug_event(HotplugEvent event, Cx& cx);
  void on_arrival_settled(Cx& cx);
  void refresh_device_list(Cx& cx);
  void on_usb_listing(std::vector<UsbDevice> devices, Cx& cx);

  // --- Connecting ---
  // Opens and identifies the followed device (or the only one) unless a busy status runs, the
  // all-devices mode is on, or a device is connecting or connected.
  void connect(bool report_missing, Cx& cx);
  void on_connected(tl::expected<device::OpenOutcome, device::OpenDeviceError> result, bool report_missing, Cx& cx);

  // --- Checking ---
  // Only while Connected, and not while a busy status runs or a firmware run is pending; the
  // plan's own continuation passes `continuing`.
  void check_for_updates(Cx& cx, bool continuing = false);
  struct CheckResult {
    tl::expected<marrowby_vi_releases::update::UpdateCheck, marrowby_vi_releases::update::PlanError> firmware;
    std::optional<RecoveryRelease> recovery;
  };
  void on_check_result(platform::runtime::JoinResult<CheckResult> result, UpdateChannel channel, std::string firmware,
                       Cx& cx);
  // Ends the running check's fetches; its result is never applied.
  void stop_check();

  // --- The firmware run ---
  // Installs the first of `plan` as step steps_done + 1 of steps_done + plan.size(). Does
  // nothing for an empty plan, while `busy` or a busy status runs.
  void start_plan_step(std::vector<Release> plan, std::uint32_t steps_done, Cx& cx);
  void start_plan_step(std::vector<Release> plan, std::uint32_t steps_done, const FirmwareStep& step, Cx& cx);
  void on_step_progress(UpdateStatus progress, Cx& cx);
  void on_step_result(platform::runtime::JoinResult<FirmwareStepResult> result, Cx& cx);
  void on_confirm_progress(std::uint32_t seconds_left, Cx& cx);
  void on_confirm_result(platform::runtime::JoinResult<ConfirmResult> result, Cx& cx);

  // --- Restarts ---
  void restart_and_reconnect(Cx& cx);
  void await_device_return(Cx& cx);
  void on_restart_wait_elapsed(std::uint64_t generation, Cx& cx);

  // --- Recovery firmware and bootloader ---
  void update_recovery_firmware(RecoveryTarget target, Cx& cx);
  void update_recovery_firmware(RecoveryTarget target, const RecoveryStep& step, Cx& cx);
  void on_recovery_progress(RecoveryProgress progress, Cx& cx);
  void on_recovery_result(platform::runtime::JoinResult<RecoveryStepResult> result, Cx& cx);
  void start_bootloader_update(MacAddress mac, Cx& cx);
  void start_bootloader_update(MacAddress mac, const BootloaderStepTask& step, Cx& cx);
  void on_bootloader_progress(BootloaderStep step, Cx& cx);
  void on_bootloader_result(MacAddress mac, std::optional<std::string> error, Cx& cx);
  void retry_device(Cx& cx);
  void on_port_lookup(bool found, MacAddress mac, Cx& cx);
  // Retry of a firmware run whose device did not come back: its boot-mode port (when the
  // board's MAC address is known), else the device on USB.
  void retry_run(Cx& cx);
  void on_run_port_lookup(bool found, MacAddress mac, Cx& cx);

  // --- Device actions ---
  void identify(Cx& cx);
  void on_identify_result(platform::runtime::JoinResult<std::pair<Transport, std::optional<std::string>>> result, Cx& cx);
  void on_disconnect_clicked(Cx& cx);
  void disconnect(Cx& cx);
  // Ends a firmware run that waits for its device (a WARN says so); nothing more is written.
  void abandon_run(const char* why);
  // A failure: Failed, or, when the device left during the work, NotConnected with the failure
  // and what to do next.
  void fail(std::string message);

  // --- Settings ---
  void on_update_channel_changed(int index, Cx& cx);
  void on_usage_data_changed(bool enabled, Cx& cx);

  // --- Device choice and the quit guard ---
  bool can_switch_device() const;
  // Follows the device of `key` (none: "All devices"). A key no longer listed picks nothing, so
  // a listing that changed after the chooser was drawn never lands the pick on another device.
  void select_device(const std::optional<DeviceKey>& key, Cx& cx);
  // The device at `index` of found_devices as it is now; found_devices.size() is "All devices".
  void select_device(std::size_t index, Cx& cx);
  // False (with the prompt "An update is in progress" in `window`) while an update runs.
  bool confirm_close(ui::Window* window) const;
  // The prompt alone, for the other work that holds the window open (a driver install).
  static void prompt_update_in_progress(ui::Window& window);

  // After every connection that settles without a firmware run: the device's other reads (its
  // network settings) start here.
  void after_connection(Cx& cx);

  // The device page (device_page.hpp).
  ui::Element render(ui::ViewContext<Updater>& cx) const;

  // The connected device's facts, or null.
  const DeviceConnection::Connected* connected() const { return connection.connected(); }
  // A firmware run is under way across the device's restarts: between two of its steps the
  // client is kept for the run's continuation, so nothing else may take it.
  bool run_pending() const { return pending_update && pending_update->firmware(); }
  // The run's device did not come back after its restart: the run ended as a failure, but goes
  // on if the device returns; choosing another device or disconnecting abandons it.
  bool run_stalled() const {
    return run_pending() && connection.is<DeviceConnection::NotConnected>() && status.is<UpdateStatus::Failed>();
  }
  // The settings channel.
  UpdateChannel channel() const { return settings.channel; }
  // The env of the open-and-identify task.
  device::OpenDeviceEnv open_env() const;
};

// What the network editor and the storage erase need of the Updater (found by the device
// requests through argument-dependent lookup).
inline bool device_work_running(const Updater& u) { return is_busy_status(u.status) || u.run_pending(); }
inline bool holds_connection(const Updater& u) { return u.connected() != nullptr; }
inline marrowby_vi_client::protocol::store::EraseTiming erase_timing(const Updater& u) { return u.config.erase; }
inline void await_device_return(Updater& u, Updater::Cx& cx) { u.await_device_return(cx); }
inline void restart_and_reconnect(Updater& u, Updater::Cx& cx) { u.restart_and_reconnect(cx); }

// Makes the Updater: hotplug watch and listener, HTTP client, the driver page's model, the
// settings, then the first listing. Throws std::runtime_error ("failed to set up the HTTP
// client: ...") when the HTTP client cannot be made; the app cannot run without it.
ui::Entity<Updater> make_updater(ui::App& app, UpdaterEnv env);

// The check task: the firmware release check and the recovery-firmware check, side by side,
// until both have ended.
asio::awaitable<Updater::CheckResult> run_firmware_check(std::shared_ptr<platform::http::Client> http,
                                                         std::string bucket_base, std::uint8_t channel,
                                                         DeviceFirmware firmware,
                                                         marrowby_vi_releases::factory::RecoveryFirmwareState recovery,
                                                         std::uint8_t board_revision);

}  // namespace marrowby_vi_gui::updater
