/*
 * Drives one device through opening, checking, step-by-step firmware writing, restarts, and the
 * recovery and bootloader updates. The Updater's methods change its state and spawn the slow work
 * on the runtime; results come back through weak handles to the on_ methods, which choose the next
 * status. The transport in `client` is moved into the task that needs it and returned with that
 * task's result, so `client` can be empty while the device still counts as connected. `status`,
 * `connection`, `pending_update` and `busy` together decide what may start.
 */
#include "marrowby_vi_gui/updater/updater.hpp"

#include <marrowby_vi_gui/device/device_label.hpp>

#include <marrowby_vi_client/protocol/system/requests.hpp>
#include <marrowby_vi_client/reflash/boot_port.hpp>
#include <marrowby_vi_client/transport/usb/open.hpp>
#include <marrowby_vi_releases/version.hpp>
#include <platform/error.hpp>
#include <platform/log/log.hpp>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace marrowby_vi_gui::updater {

namespace rt = platform::runtime;
namespace usb = marrowby_vi_client::transport::usb;
namespace system = marrowby_vi_client::protocol::system;
namespace releases = marrowby_vi_releases;
using Cx = Updater::Cx;
using S = UpdateStatus;
using platform::error::with_cause;

namespace {

constexpr const char* kTarget = "marrowby_vi_gui::updater";
constexpr const char* kNoDevice = "No vehicle interface found. Check the USB cable and try again.";
// What to do after a failure whose device has left.
constexpr const char* kPlugBackIn = "Plug it back in, then connect to try again.";
// The countdown shown until the first progress message of the confirmation replaces it.
constexpr std::uint32_t kFinishingSeconds = 30;

// --- Tasks on the runtime: each holds what it reaches for its whole run. ---

asio::awaitable<tl::expected<std::vector<UsbDevice>, platform::usb::Error>> list_devices_task(
    std::shared_ptr<const platform::usb::UsbContext> ctx) {
  auto op = usb::list_usb_devices(*ctx);
  co_return co_await std::move(op);
}

asio::awaitable<tl::expected<device::OpenOutcome, device::OpenDeviceError>> open_device_task(
    std::shared_ptr<const platform::usb::UsbContext> ctx, device::OpenDeviceEnv env, std::optional<DeviceKey> selector,
    bool same_device_only, std::chrono::milliseconds limit) {
  // Points the environment at the context that this coroutine shares ownership of, so the raw
  // pointer stays valid until the open has ended, even if the Updater is gone by then.
  env.usb = ctx.get();
  auto op = device::open_device_within(env, std::move(selector), same_device_only, limit);
  co_return co_await std::move(op);
}

asio::awaitable<void> restart_task(Transport transport, system::RestartTiming timing) {
  // Whether the request was taken is not looked at: the device's return shows it.
  auto op = system::restart_device(std::move(transport), false, timing);
  (void)co_await std::move(op);
}

asio::awaitable<void> shutdown_task(Transport transport) {
  // The shutdown is awaited while the transport is still held; only then is it given up.
  co_await marrowby_vi_client::transport::shutdown_transport(transport);
  marrowby_vi_client::transport::drop_transport(std::move(transport));
}

// Returns the transport together with the error, so a failed request does not cost the connection.
asio::awaitable<std::pair<Transport, std::optional<std::string>>> identify_task(Transport transport) {
  auto done = co_await system::identify_device(transport);
  std::optional<std::string> error;
  if (!done) error = done.error().message();
  co_return std::pair<Transport, std::optional<std::string>>(std::move(transport), std::move(error));
}

// --- UI tasks: they hold only a weak handle and drop what arrives once the Updater is gone. ---

template <class R, class Apply>
asio::awaitable<void> apply_result(rt::JoinHandle<R> task, ui::WeakEntity<Updater> weak, Apply apply) {
  auto result = co_await task.join();
  weak.update([&](Updater& u, Cx& cx) { apply(u, std::move(result), cx); });
}

// Progress messages in the order sent, then the task's result.
template <class P, class R, class OnProgress, class OnResult>
asio::awaitable<void> follow_task(rt::Receiver<P> progress, rt::JoinHandle<R> task, ui::WeakEntity<Updater> weak,
                                  OnProgress on_progress, OnResult on_result) {
  // The loop ends when the channel has nothing more to give, so a task has to let go of its sender
  // before its result can be read.
  while (auto message = co_await progress.recv()) {
    weak.update([&](Updater& u, Cx& cx) { on_progress(u, std::move(*message), cx); });
  }
  auto result = co_await task.join();
  weak.update([&](Updater& u, Cx& cx) { on_result(u, std::move(result), cx); });
}

template <class Apply>
asio::awaitable<void> after_wait(std::chrono::milliseconds wait, ui::WeakEntity<Updater> weak, Apply apply) {
  co_await rt::sleep_for(wait);
  weak.update([&](Updater& u, Cx& cx) { apply(u, cx); });
}

asio::awaitable<void> listen_for_usb_hotplug(ui::WeakEntity<Updater> weak, std::optional<HotplugWatch> watch) {
  // Without a watch there are no events to follow, and the app goes on with listings alone.
  if (!watch) co_return;
  while (auto event = co_await watch->next()) {
    // A failed update means that the Updater is gone, which ends the listener.
    if (!weak.update([&](Updater& u, Cx& cx) { u.on_hotplug_event(std::move(*event), cx); })) co_return;
  }
}

std::string key_text(const DeviceKey& key) {
  if (const auto* id = std::get_if<DeviceKey::Uuid>(&key.value)) return marrowby_vi_client::Uuid{id->bytes}.hyphenated();
  // A key is either a UUID or a location; std::get would throw on a third kind.
  return std::get<DeviceKey::Location>(key.value).text;
}

// Writes to the place that make_updater loaded from: the given file, or else the default one.
tl::expected<void, SaveSettingsError> save(const Updater& u) {
  return u.settings_file ? save_settings_to(*u.settings_file, u.settings) : save_settings(u.settings);
}

}  // namespace

asio::awaitable<Updater::CheckResult> run_firmware_check(std::shared_ptr<platform::http::Client> http,
                                                         std::string bucket_base, std::uint8_t channel,
                                                         DeviceFirmware firmware, RecoveryFirmwareState recovery,
                                                         std::uint8_t board_revision) {
  using namespace asio::experimental::awaitable_operators;
  // The parameters are taken by value and live in this frame, so they last as long as both
  // requests.
  auto firmware_check = releases::update::check_firmware_releases(http, bucket_base, channel, std::move(firmware));
  auto recovery_check =
      releases::factory::check_recovery_firmware_releases(http, bucket_base, std::move(recovery), board_revision);
  // && runs both checks at the same time and waits for both. An error held in one result does not
  // cut the other short; only an exception would.
  auto both = co_await (std::move(firmware_check) && std::move(recovery_check));
  co_return Updater::CheckResult{std::move(std::get<0>(both)), std::move(std::get<1>(both))};
}

namespace {

// The check, until `stop` is cancelled: then its requests end where they are and none is sent
// after, and the result is none.
asio::awaitable<std::optional<Updater::CheckResult>> stoppable_check(rt::CancellationToken stop,
                                                                     asio::awaitable<Updater::CheckResult> check) {
  using namespace asio::experimental::awaitable_operators;
  // || ends as soon as one side does and cancels the other. Index 0 is the check; any other index
  // means that the token came first.
  auto ended = co_await (std::move(check) || stop.cancelled());
  if (ended.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(ended));
}

}  // namespace

// The cancelled token is replaced at once, because it would otherwise stop the next check as well.
// Calling this with no check running does no harm.
void Updater::stop_check() {
  check_stop.cancel();
  check_stop = rt::CancellationToken();
}

device::OpenDeviceEnv Updater::open_env() const {
  // The context pointer is only borrowed from the Updater; open_device_task replaces it with one
  // that it keeps alive itself.
  return device::OpenDeviceEnv{usb.get(), carried_bootloader_digest, config.open};
}

// --- Hotplug and listing ---

void Updater::on_hotplug_event(HotplugEvent event, Cx& cx) {
  if (const auto* arrived = std::get_if<HotplugEvent::Arrived>(&event.value)) {
    // The device whose failure is kept is back: the failure has been read, what is next is
    // connecting.
    if (failure_kept && locator && usb::matches_device_key(arrived->device, *locator) &&
        connection.is<DeviceConnection::NotConnected>()) {
      failure_kept = false;
      connection = DeviceConnection::NotConnected{};
      cx.notify();
    }
    // An arrival is not acted on at once. Each one starts its own wait, and on_arrival_settled
    // looks at the state afresh when that wait is over.
    cx.spawn(after_wait(config.arrival_settle, cx.weak_entity(), [](Updater& u, Cx& c) { u.on_arrival_settled(c); }));
    return;
  }
  const auto left = std::get<HotplugEvent::Left>(event.value).instance_id;
  refresh_device_list(cx);
  const auto* device = connected();
  // Only the leaving of the connected device goes further. During a planned restart the connection
  // is already WaitingForRestart, so the expected leaving ends here too.
  if (!device || device->usb.instance_id != left) return;
  stop_check();
  // Cleared before fail() is called below, because fail() moves the message into the connection
  // only when no device is connected.
  connection = DeviceConnection::NotConnected{};
  client.reset();
  if (is_busy_status(status)) {
    // The step's own end tells how it went; it is shown as why the device is not connected.
    left_during_work = true;
  } else if (const auto* failed = status.get_if<S::Failed>()) {
    // The failure the unplug caused (or came before it) stays in view.
    left_during_work = true;
    // fail() takes the message by value, so the text survives the replacing of the status it is
    // read from.
    fail(failed->message);
  } else {
    status = S::Idle{};
  }
  cx.notify();
}

void Updater::on_arrival_settled(Cx& cx) {
  refresh_device_list(cx);
  // The work in progress owns the device, and its own result handler decides what comes next.
  if (is_busy_status(status)) return;
  // A firmware run whose device has not come back yet goes on when it does.
  const bool run_waits = run_pending() && connection.is<DeviceConnection::NotConnected>();
  // An arrival connects only when a restart or a pending run is being waited for. A missing device
  // is not reported, since the arrival may have been that of another one.
  if (connection.is<DeviceConnection::WaitingForRestart>() || run_waits) connect(false, cx);
}

void Updater::refresh_device_list(Cx& cx) {
  auto task = runtime.spawn(list_devices_task(usb));
  cx.spawn(apply_result(std::move(task), cx.weak_entity(), [](Updater& u, auto result, Cx& c) {
    // A failed listing was logged by the USB layer; the last list stays.
    if (result && *result) u.on_usb_listing(std::move(**result), c);
  }));
}

void Updater::on_usb_listing(std::vector<UsbDevice> devices, Cx& cx) {
  found_devices = std::move(devices);
  // The all-devices view follows the new listing before the redraw is asked for.
  if (all_devices && all_devices->sync_with_listing) all_devices->sync_with_listing(found_devices);
  cx.notify();
}

// --- Connecting ---

void Updater::connect(bool report_missing, Cx& cx) {
  // Does nothing while work, the all-devices view or another connection stands in the way. Callers
  // that want a fresh open therefore set the connection to NotConnected first.
  if (is_busy_status(status) || all_devices || connection.is<DeviceConnection::Connecting>() ||
      connection.is<DeviceConnection::Connected>()) {
    return;
  }
  // Has to be read before the connection is overwritten just below. After a restart or within a
  // firmware run only the device in `locator` will do; a run must not go on with another one.
  const bool same_device_only =
      connection.is<DeviceConnection::WaitingForRestart>() || (pending_update && pending_update->firmware());
  connection = DeviceConnection::Connecting{};
  status = S::Idle{};
  left_during_work = false;
  failure_kept = false;
  cx.notify();
  // Numbers the attempt, so that the result of an attempt that has been overtaken is dropped when
  // it arrives.
  const auto generation = ++connect_generation;
  auto task = runtime.spawn(open_device_task(usb, open_env(), locator, same_device_only, config.identify_limit));
  cx.spawn(apply_result(std::move(task), cx.weak_entity(), [generation, report_missing](Updater& u, auto result, Cx& c) {
    if (generation != u.connect_generation || !u.connection.is<DeviceConnection::Connecting>()) return;
    if (!result) {
      // The task itself failed: shown like a failed open.
      MVI_WARN(kTarget, "Could not open the device", {"error", result.error().message()});
      u.connection = DeviceConnection::NotConnected{result.error().message()};
      c.notify();
      return;
    }
    u.on_connected(std::move(*result), report_missing, c);
  }));
}

void Updater::on_connected(tl::expected<device::OpenOutcome, device::OpenDeviceError> result, bool report_missing,
                           Cx& cx) {
  const bool run_waits = run_pending();
  if (!result) {
    MVI_WARN(kTarget, "Could not open the device", {"error", result.error().message()});
    connection = DeviceConnection::NotConnected{result.error().message()};
  } else if (result->is<device::OpenOutcome::NotFound>()) {
    if (run_waits && restart_wait_running) {
      // Another device arrived before the wait was over: this one is still waited for.
      connection = DeviceConnection::WaitingForRestart{};
    } else if (run_waits) {
      // The wait is over: the run ends as a failure with Retry, and goes on if the device returns.
      // Another device's arrival looks again without a word.
      const auto& run = *pending_update->firmware();
      if (report_missing) MVI_WARN(kTarget, "The device did not come back after its restart", {"installing", run.current});
      connection = DeviceConnection::NotConnected{};
      status = S::Failed{fmt::format("The device has not come back from its restart into {}. Check that it is plugged "
                                     "in, then choose Retry.",
                                     run.current)};
    } else {
      connection = DeviceConnection::NotConnected{report_missing ? std::optional<std::string>(kNoDevice) : std::nullopt};
    }
  } else if (auto* several = result->get_if<device::OpenOutcome::Several>()) {
    // More than one device and no choice between them: the list is replaced by what the open
    // found, and the user's pick leads on through select_device.
    found_devices = std::move(several->devices);
    connection = DeviceConnection::NotConnected{};
  } else {
    auto identity = std::move(result->get_if<device::OpenOutcome::Opened>()->identity);
    platform::log::Fields fields{{"device", device::device_uuid_text(identity->usb)},
                                 {"firmware", identity->firmware.version}};
    if (identity->firmware.hardware_revision) fields.emplace_back("hardware", *identity->firmware.hardware_revision);
    if (platform::log::enabled(platform::log::Level::Info, kTarget)) {
      platform::log::event(platform::log::Level::Info, kTarget, "Device connected", std::move(fields));
    }
    // From here on this is the device that a restart or a run waits for.
    locator = usb::usb_device_key(identity->usb);
    connection = DeviceConnection::Connected::from(*identity);
    client.reset();
    // The client is the one part moved out of the identity; the firmware version is still read
    // from it below.
    client.emplace(std::move(identity->client));

    // A pending firmware run means that this connection is the return from a restart, so the
    // version now running shows whether the step took. Without a run, the new connection goes
    // straight on to a check.
    if (const auto* run = pending_update ? pending_update->firmware() : nullptr) {
      const auto& running = identity->firmware.version;
      if (auto not_taken = update_not_taken(running, run->current)) {
        MVI_ERROR(kTarget, "A firmware update didn't take", {"running", running}, {"installed", run->current});
        status = S::Failed{std::move(*not_taken)};
        // `run` points into pending_update and must not be used after this reset.
        pending_update.reset();
      } else {
        status = S::Finishing{kFinishingSeconds};
        auto transport = std::move(*client);
        // Left empty while the confirmation holds the transport; on_confirm_result puts it back.
        client.reset();
        if (steps.confirm) {
          auto [tx, rx] = rt::unbounded_channel<std::uint32_t>();
          auto task = runtime.spawn(steps.confirm(ConfirmInput{std::move(transport), std::move(tx)}));
          cx.spawn(follow_task(
              std::move(rx), std::move(task), cx.weak_entity(),
              [](Updater& u, std::uint32_t seconds, Cx& c) { u.on_confirm_progress(seconds, c); },
              [](Updater& u, rt::JoinResult<ConfirmResult> r, Cx& c) { u.on_confirm_result(std::move(r), c); }));
        } else {
          // No confirmation wait in this build: the device's return is the confirmation.
          on_confirm_result(ConfirmResult{std::move(transport), ConfirmOutcome{ConfirmOutcome::State{0}}}, cx);
        }
      }
    } else {
      check_for_updates(cx);
    }
  }
  // Tested last, since the branches above may have changed both the connection and the pending
  // update. Within a firmware run the follow-up is left out.
  if (connected() && !(pending_update && pending_update->firmware())) after_connection(cx);
  cx.notify();
}

void Updater::after_connection(Cx& cx) { device::read_network_settings_after_connect(*this, cx); }

// --- Checking ---

void Updater::check_for_updates(Cx& cx, bool continuing) {
  const auto* device = connected();
  if (!device) return;
  // `continuing` lets a firmware run make its own checks between steps. Without it, a check is
  // turned away while work is in progress or a run is pending.
  if (!continuing && (is_busy_status(status) || (pending_update && pending_update->firmware()))) return;
  auto firmware = device->firmware;
  auto recovery = device->recovery_firmware;
  const auto board = device::board_revision(device->usb.bcd_device);
  // Remembered with the check, so that on_check_result can tell whether the channel was changed
  // while the check ran.
  const auto checked_channel = settings.channel;
  status = S::Checking{};
  cx.notify();
  // Copied before `firmware` is moved into the check, as the result's log entries need it.
  std::string firmware_text = firmware.version;
  // An earlier check's result could no longer be used: its fetches end here.
  stop_check();
  // Spawned only after stop_check(), which has put a fresh token in place; with the old one the
  // check would end at once.
  auto task = runtime.spawn(stoppable_check(check_stop, run_firmware_check(http, bucket_base,
                                                                          static_cast<std::uint8_t>(checked_channel),
                                                                          std::move(firmware), std::move(recovery), board)));
  cx.spawn(apply_result(std::move(task), cx.weak_entity(),
                        [checked_channel, firmware_text](Updater& u, rt::JoinResult<std::optional<CheckResult>> r, Cx& c) {
                          if (r && !*r) return;  // stopped: a later check or event took its place
                          // Takes the optional layer away: a failed task stays an error, and a
                          // finished check becomes a plain result.
                          rt::JoinResult<CheckResult> result = r ? rt::JoinResult<CheckResult>(std::move(**r))
                                                                 : rt::JoinResult<CheckResult>(tl::unexpected(r.error()));
                          u.on_check_result(std::move(result), checked_channel, firmware_text, c);
                        }));
}

void Updater::on_check_result(rt::JoinResult<CheckResult> result, UpdateChannel checked_channel, std::string firmware,
                              Cx& cx) {
  // Drops a result whose device has left, whose status has been taken over or whose channel is no
  // longer the chosen one.
  if (!connected() || !status.is<S::Checking>() || settings.channel != checked_channel) return;
  // Taken out whatever the check says, so a failed check also ends the run. start_plan_step sets a
  // new pending update if the run goes on.
  auto taken = std::exchange(pending_update, std::nullopt);
  const std::string channel_text(channel_file_text(checked_channel));

  // Either the task or the firmware part of the check can fail. The recovery part is not tested
  // here.
  if (!result || !result->firmware) {
    const std::string error = !result ? result.error().message() : result->firmware.error().message();
    MVI_WARN(kTarget, "Could not check for firmware updates", {"channel", channel_text}, {"firmware", firmware},
             {"error", error});
    status = S::Failed{with_cause("Could not check for updates", error)};
    cx.notify();
    return;
  }
  auto& check = *result->firmware;
  if (auto* available = std::get_if<releases::update::Available>(&check)) {
    auto& plan = available->plan;
    MVI_INFO(kTarget, "Firmware update available", {"channel", channel_text}, {"firmware", firmware},
             {"to", plan.empty() ? std::string() : plan.back().version}, {"steps", plan.size()});
    const auto* run = taken ? taken->firmware() : nullptr;
    // The run goes on by itself only if steps are left and the new plan still ends at the same
    // target. After step 1 of 3, a new plan of two releases becomes steps 2 and 3 of 3. A plan
    // with another target is offered to the user as a new update.
    if (run && run->step < run->steps && !plan.empty() && plan.back().version == run->target) {
      start_plan_step(std::move(plan), run->step, cx);
    } else {
      status = S::UpdateAvailable{std::move(plan)};
    }
  } else if (auto* up = std::get_if<releases::update::UpToDate>(&check)) {
    platform::log::Fields fields{{"channel", channel_text}, {"firmware", firmware}};
    if (up->latest) fields.emplace_back("ahead_of", *up->latest);
    if (platform::log::enabled(platform::log::Level::Info, kTarget)) {
      platform::log::event(platform::log::Level::Info, kTarget, "Firmware up to date", std::move(fields));
    }
    // The recovery finding is handed on only here; a firmware update that is available comes
    // first, and its view does not show it.
    status = S::UpToDate{up->latest, std::move(result->recovery)};
  } else {
    const auto reason = std::get<releases::update::Unavailable>(check).reason;
    MVI_WARN(kTarget, "Firmware update unavailable", {"channel", channel_text}, {"firmware", firmware},
             {"reason", releases::update::reason_text(reason)});
    status = S::Unavailable{std::string(releases::update::reason_view_text(reason))};
  }
  cx.notify();
}

// --- The firmware run ---

void Updater::start_plan_step(std::vector<Release> plan, std::uint32_t steps_done, Cx& cx) {
  start_plan_step(std::move(plan), steps_done, steps.firmware, cx);
}

void Updater::start_plan_step(std::vector<Release> plan, std::uint32_t steps_done, const FirmwareStep& step, Cx& cx) {
  // A second click, or a late check result, must not start a second write.
  if (plan.empty() || busy || is_busy_status(status) || !step) return;
  // Without a transport nothing can be written, so the run ends here instead of staying pending.
  if (!client) {
    pending_update.reset();
    status = S::Failed{"Device disconnected"};
    cx.notify();
    return;
  }
  // Two steps done and a plan of one release make a total of 3, so the count stays the same across
  // the restarts of one run.
  const auto steps_total = steps_done + static_cast<std::uint32_t>(plan.size());
  // front() is what this step writes and back() is where the run ends. A fresh plan of three
  // starts as step 1 of 3.
  pending_update = PendingUpdate::Firmware{plan.back().version, plan.front().version, steps_done + 1, steps_total};
  // Cleared only at the start of a run. A later step keeps the address from before if its device
  // reports none, and retry_run needs it to find the board in its boot mode.
  if (steps_done == 0) run_board_mac.reset();
  if (const auto* device = connected(); device && device->mac_address) run_board_mac = device->mac_address;
  status = S::Downloading{0.0f};
  cx.notify();

  const auto* device = connected();
  platform::log::Fields fields{{"device", device ? device::device_uuid_text(device->usb) : std::string("unknown")}};
  if (device) fields.emplace_back("from", device->firmware.version);
  fields.emplace_back("to", plan.front().version);
  fields.emplace_back("step", steps_done + 1);
  fields.emplace_back("total", steps_total);
  auto span = platform::log::make_shared_span(platform::log::Level::Info, kTarget, "firmware_update", std::move(fields));

  auto transport = std::move(*client);
  // `client` stays empty until on_step_result, so nothing else can use the connection during the
  // write.
  client.reset();
  auto [tx, rx] = rt::unbounded_channel<UpdateStatus>();
  auto task = platform::log::with_span(*span, [&] {
    // The first release is moved into the step here, so everything read from it has to come before
    // this call.
    return runtime.spawn(
        step(FirmwareStepInput{std::move(transport), std::move(plan.front()), http, std::move(tx), span->id()}));
  });
  cx.spawn(follow_task(
      std::move(rx), std::move(task), cx.weak_entity(),
      [](Updater& u, UpdateStatus s, Cx& c) { u.on_step_progress(std::move(s), c); },
      [span](Updater& u, rt::JoinResult<FirmwareStepResult> r, Cx& c) {
        // Closed before the result is handled, so the span covers the step and not the restart
        // that follows.
        span->close();
        u.on_step_result(std::move(r), c);
      }));
}

void Updater::on_step_progress(UpdateStatus progress, Cx& cx) {
  status = std::move(progress);
  cx.notify();
}

void Updater::on_step_result(rt::JoinResult<FirmwareStepResult> result, Cx& cx) {
  std::optional<std::string> error;
  if (!result || !result->client) {
    // The client did not come back.
    connection = DeviceConnection::NotConnected{};
    if (!result) error = result.error().message();
  }
  if (result) {
    // The transport is taken back only while the device still counts as connected and no other
    // client is in place; otherwise it goes away with the result.
    if (result->client && connected() && !client) client.emplace(std::move(*result->client));
    if (result->error) error = std::move(result->error);
  }
  if (error) {
    // An error ends the whole run and not just this step.
    pending_update.reset();
    fail(with_cause("Update failed", *error));
  } else if (client) {
    // pending_update is kept, because on_connected compares it with the version that runs after
    // the restart.
    restart_and_reconnect(cx);
  } else {
    // The step went through but the connection is gone. The pending update stays, so that the run
    // can go on when the device returns.
    status = S::Idle{};
  }
  cx.notify();
}

void Updater::on_confirm_progress(std::uint32_t seconds_left, Cx& cx) {
  status = S::Finishing{seconds_left};
  cx.notify();
}

void Updater::on_confirm_result(rt::JoinResult<ConfirmResult> result, Cx& cx) {
  const auto* run = pending_update ? pending_update->firmware() : nullptr;
  // Copied out, because pending_update is reset before the last uses of the name below.
  const std::string current = run ? run->current : std::string();
  std::optional<std::string> failure;
  if (!result) {
    // The transport went down with the failed task, so the device no longer counts as connected.
    connection = DeviceConnection::NotConnected{};
    failure = with_cause(fmt::format("Could not finish installing {}", current), result.error().message());
  } else {
    if (connected() && !client) client.emplace(std::move(result->client));
    // A confirmation that timed out or could not be requested ends the run. Any other outcome
    // counts as confirmed.
    if (std::holds_alternative<ConfirmOutcome::TimedOut>(result->outcome.value)) {
      failure = fmt::format("{} did not finish installing in time. If it restarts now, it goes back to the firmware it had.",
                            current);
    } else if (const auto* failed = std::get_if<ConfirmOutcome::RequestFailed>(&result->outcome.value)) {
      failure = with_cause(fmt::format("Could not finish installing {}", current), failed->error) +
                ". If it restarts now, it goes back to the firmware it had.";
    }
  }
  if (failure) {
    MVI_ERROR(kTarget, "A firmware update didn't confirm", {"error", *failure});
    pending_update.reset();
    fail(std::move(*failure));
  } else if (!connected()) {
    // Confirmed, but the device left meanwhile: its return resumes the run.
    await_device_return(cx);
  } else if (!run || run->step < run->steps) {
    // Steps are left: the check finds the next release, and on_check_result starts it with this
    // run's count of finished steps.
    check_for_updates(cx, /*continuing=*/true);
  } else {
    // The last step is confirmed. The firmware run is cleared before the recovery update records
    // its own pending update; `run` is not valid after this.
    pending_update.reset();
    update_recovery_firmware(RecoveryTarget::AfterFirmware{current}, cx);
  }
  cx.notify();
}

// --- Restarts ---

void Updater::restart_and_reconnect(Cx& cx) {
  if (!client) return;
  auto transport = std::move(*client);
  client.reset();
  // Nothing waits for the request, and the transport goes away with it. The device's return opens
  // a new one.
  runtime.spawn(restart_task(std::move(transport), config.restart)).detach();
  await_device_return(cx);
}

void Updater::await_device_return(Cx& cx) {
  connection = DeviceConnection::WaitingForRestart{};
  // Idle is not a busy status, which connect() needs to run when the device is back.
  // WaitingForRestart and the pending update keep the place meanwhile.
  status = S::Idle{};
  restart_wait_running = true;
  cx.notify();
  // A newer wait makes older timers void: on_restart_wait_elapsed compares the numbers and ignores
  // those that do not match.
  const auto generation = ++restart_generation;
  cx.spawn(after_wait(config.restart_wait, cx.weak_entity(),
                      [generation](Updater& u, Cx& c) { u.on_restart_wait_elapsed(generation, c); }));
}

void Updater::on_restart_wait_elapsed(std::uint64_t generation, Cx& cx) {
  if (generation != restart_generation) return;
  // Cleared even if the device is already back, since on_connected reads it to decide between
  // waiting on and giving up.
  restart_wait_running = false;
  // The device is still out when the time is up: one more open, this time with a missing device
  // reported.
  if (connection.is<DeviceConnection::WaitingForRestart>()) connect(true, cx);
}

// --- Recovery firmware and bootloader ---

void Updater::update_recovery_firmware(RecoveryTarget target, Cx& cx) {
  update_recovery_firmware(std::move(target), steps.recovery, cx);
}

void Updater::update_recovery_firmware(RecoveryTarget target, const RecoveryStep& step, Cx& cx) {
  // A click on a chosen release is ignored while a request holds the client. After a firmware run
  // the call has to go on, because the block below is what brings the run to its end.
  if (busy && target.release()) return;
  const auto* device = connected();
  if (!device || busy || !client || !step) {
    if (target.release()) {
      status = S::Failed{"Device disconnected"};
    } else {
      // The firmware run was confirmed; nothing is claimed about the recovery firmware.
      status = S::Updated{UpdateOutcome{target.after_firmware()->firmware_version, std::nullopt}};
    }
    // disconnect() leaves `status` alone, so the text just set stays in view.
    disconnect(cx);
    cx.notify();
    return;
  }
  platform::log::Fields fields{{"device", device::device_uuid_text(device->usb)},
                               {"from", device->recovery_firmware.log_form()}};
  std::optional<std::string> version;
  if (const auto* release = target.release()) {
    version = release->release.version;
    fields.emplace_back("to", release->release.version);
  }
  auto span =
      platform::log::make_shared_span(platform::log::Level::Info, kTarget, "recovery_update", std::move(fields));
  pending_update = PendingUpdate::Recovery{version};
  // A busy status until the first progress message, so no other work can start in between.
  status = S::Finalizing{};
  cx.notify();

  // Without a chosen release the span is given its target later, from the first progress message
  // that names a version.
  const bool record_to = !version.has_value();
  auto transport = std::move(*client);
  client.reset();
  auto [tx, rx] = rt::unbounded_channel<RecoveryProgress>();
  auto task = platform::log::with_span(*span, [&] {
    return runtime.spawn(step(RecoveryStepInput{std::move(transport), std::move(target), http, bucket_base,
                                                device->recovery_firmware, device::board_revision(device->usb.bcd_device),
                                                std::move(tx), span->id()}));
  });
  cx.spawn(follow_task(
      std::move(rx), std::move(task), cx.weak_entity(),
      [span, record_to, recorded = false](Updater& u, RecoveryProgress p, Cx& c) mutable {
        // The release a look-up found is known only now.
        if (record_to && !recorded && p.version) {
          span->record({"to", *p.version});
          recorded = true;
        }
        u.on_recovery_progress(std::move(p), c);
      },
      [span](Updater& u, rt::JoinResult<RecoveryStepResult> r, Cx& c) {
        span->close();
        u.on_recovery_result(std::move(r), c);
      }));
}

void Updater::on_recovery_progress(RecoveryProgress progress, Cx& cx) {
  // The version comes along with each progress message, so step_label can name the release once a
  // look-up has found it.
  pending_update = PendingUpdate::Recovery{std::move(progress.version)};
  status = std::move(progress.status);
  cx.notify();
}

void Updater::on_recovery_result(rt::JoinResult<RecoveryStepResult> result, Cx& cx) {
  // Cleared on each path, because a recovery update has no further step to go on with.
  pending_update.reset();
  if (!result) {
    connection = DeviceConnection::NotConnected{};
    status = S::Failed{with_cause("Could not update the recovery firmware", result.error().message())};
  } else {
    // Put back before disconnect() runs below, which shuts down only a transport that it finds in
    // `client`.
    if (result->client && connected() && !client) client.emplace(std::move(*result->client));
    if (result->outcome) {
      status = S::Updated{std::move(*result->outcome)};
      MVI_INFO(kTarget, "Device disconnected after its update");
      disconnect(cx);
    } else {
      // The connection is kept if the device is still there, so Retry can check again on it.
      fail(std::move(result->outcome.error()));
    }
  }
  cx.notify();
}

void Updater::start_bootloader_update(MacAddress mac, Cx& cx) { start_bootloader_update(mac, steps.bootloader, cx); }

void Updater::start_bootloader_update(MacAddress mac, const BootloaderStepTask& step, Cx& cx) {
  // A second call would start a second reflash of the same board.
  if (busy || is_busy_status(status) || !step) return;
  // May be empty: the board can already be in its boot mode, and the step then starts without a
  // connection.
  std::optional<Transport> transport = std::exchange(client, std::nullopt);
  // This attempt replaces the remembered one; on_bootloader_result sets the address again if it
  // fails.
  bootloader_retry.reset();
  // Makes the connect() after the reflash accept this device only. Arrivals during the work do not
  // connect, since the Bootloader status counts as busy.
  connection = DeviceConnection::WaitingForRestart{};
  status = S::Bootloader{BootloaderStep::RestartingIntoBootMode{}};
  cx.notify();
  auto span = platform::log::make_shared_span(
      platform::log::Level::Info, kTarget, "bootloader_update",
      platform::log::Fields{{"device", locator ? key_text(*locator) : std::string("unknown")},
                            {"from_boot_mode", !transport.has_value()}});
  auto [tx, rx] = rt::unbounded_channel<BootloaderStep>();
  auto task = platform::log::with_span(*span, [&] {
    return runtime.spawn(step(BootloaderStepInput{std::move(transport), mac, std::move(tx), span->id()}));
  });
  cx.spawn(follow_task(
      std::move(rx), std::move(task), cx.weak_entity(),
      [](Updater& u, BootloaderStep s, Cx& c) { u.on_bootloader_progress(s, c); },
      [span, mac](Updater& u, rt::JoinResult<BootloaderStepResult> r, Cx& c) {
        span->close();
        if (!r) {
          // A failed task returns no address, so the one captured at the start is used.
          u.on_bootloader_result(mac, r.error().message(), c);
        } else {
          u.on_bootloader_result(r->mac, std::move(r->error), c);
        }
      }));
}

void Updater::on_bootloader_progress(BootloaderStep step, Cx& cx) {
  status = S::Bootloader{step};
  cx.notify();
}

void Updater::on_bootloader_result(MacAddress mac, std::optional<std::string> error, Cx& cx) {
  if (error) {
    // Remembered so that Retry first looks for the board in its boot mode.
    bootloader_retry = mac;
    connection = DeviceConnection::NotConnected{};
    status = S::Failed{with_cause("Bootloader update failed", *error)};
  } else {
    // Has to come before connect(), which returns at once while the status is a busy one.
    status = S::Idle{};
    connect(true, cx);
  }
  cx.notify();
}

void Updater::retry_device(Cx& cx) {
  // A stalled firmware run has its own retry, but a failed bootloader update goes first, since its
  // board may still be in the boot mode.
  if (run_stalled() && !bootloader_retry) {
    retry_run(cx);
    return;
  }
  // Emptied as it is read: if no port is found, on_port_lookup calls this method again, and the
  // second pass has to get past this block instead of looking for ever.
  if (auto mac = std::exchange(bootloader_retry, std::nullopt)) {
    if (!ports) {
      on_port_lookup(false, *mac, cx);
      return;
    }
    // The port search blocks, so it runs away from the UI. A search that fails counts as nothing
    // found.
    auto lookup = runtime.spawn_blocking([ports = ports, mac = *mac] {
      auto found = marrowby_vi_client::reflash::find_boot_mode_port(*ports, mac);
      return found && found->has_value();
    });
    cx.spawn(apply_result(std::move(lookup), cx.weak_entity(), [mac = *mac](Updater& u, rt::JoinResult<bool> r, Cx& c) {
      u.on_port_lookup(r && *r, mac, c);
    }));
    return;
  }
  // An open device is checked again on its own connection, even while a request task holds
  // its client: a second open would find the interface claimed by the first.
  if (connected()) {
    check_for_updates(cx);
    return;
  }
  client.reset();
  // connect() does nothing unless an earlier connection or attempt has been given up first.
  connection = DeviceConnection::NotConnected{};
  connect(true, cx);
  cx.notify();
}

void Updater::retry_run(Cx& cx) {
  // Without the board's address, access to the ports or a bootloader step, the boot mode cannot be
  // reached, and a plain connect is what is left.
  if (!run_board_mac || !ports || !steps.bootloader) {
    connect(true, cx);
    return;
  }
  auto lookup = runtime.spawn_blocking([ports = ports, mac = *run_board_mac] {
    auto found = marrowby_vi_client::reflash::find_boot_mode_port(*ports, mac);
    return found && found->has_value();
  });
  cx.spawn(apply_result(std::move(lookup), cx.weak_entity(), [mac = *run_board_mac](Updater& u, rt::JoinResult<bool> r, Cx& c) {
    u.on_run_port_lookup(r && *r, mac, c);
  }));
}

void Updater::on_run_port_lookup(bool found, MacAddress mac, Cx& cx) {
  // The user may have moved on meanwhile.
  if (!run_stalled() || run_board_mac != mac) return;
  if (found) {
    // The board sits in its boot mode: the bootloader road brings it back into its firmware,
    // where the run goes on. Its port is found by the run's own board address only.
    start_bootloader_update(mac, cx);
  } else {
    // No board in boot mode: the device may be running normally again, and if it is not there this
    // is reported.
    connect(true, cx);
  }
}

void Updater::on_port_lookup(bool found, MacAddress mac, Cx& cx) {
  if (found) {
    start_bootloader_update(mac, cx);
  } else {
    // bootloader_retry is already empty, so this pass goes on to the stalled run, the open device
    // or a fresh connect.
    retry_device(cx);
  }
}

// --- Device actions ---

void Updater::identify(Cx& cx) {
  if (busy || device_work_running(*this) || !client) return;
  auto transport = std::move(*client);
  client.reset();
  // Stays set until on_identify_result clears it on each path. Meanwhile writes, a device switch
  // and a disconnect are turned away.
  busy = true;
  cx.notify();
  auto task = runtime.spawn(identify_task(std::move(transport)));
  cx.spawn(apply_result(std::move(task), cx.weak_entity(),
                        [](Updater& u, auto r, Cx& c) { u.on_identify_result(std::move(r), c); }));
}

void Updater::on_identify_result(rt::JoinResult<std::pair<Transport, std::optional<std::string>>> result, Cx& cx) {
  busy = false;
  std::optional<std::string> error;
  if (!result) {
    error = result.error().message();
  } else {
    // A device that left during the request gets no client back; the returned transport then goes
    // away with the result.
    if (connected() && !client) client.emplace(std::move(result->first));
    error = std::move(result->second);
  }
  if (error) MVI_WARN(kTarget, "Could not identify the device", {"error", *error});
  cx.notify();
}

void Updater::on_disconnect_clicked(Cx& cx) {
  // A stalled run has no open device to shut down; forgetting the run and clearing the view is all
  // there is to do.
  if (run_stalled()) {
    abandon_run("disconnected");
    status = S::Idle{};
    connection = DeviceConnection::NotConnected{};
    cx.notify();
    return;
  }
  if (is_busy_status(status) || !connected() || busy) return;
  MVI_INFO(kTarget, "Device disconnected");
  disconnect(cx);
  // Set here because disconnect() changes only the connection.
  status = S::Idle{};
  pending_update.reset();
  cx.notify();
}

void Updater::abandon_run(const char* why) {
  const auto* run = pending_update ? pending_update->firmware() : nullptr;
  // Leaves a pending recovery update, or no update at all, untouched.
  if (!run) return;
  MVI_WARN(kTarget, "Firmware update abandoned", {"installing", run->current}, {"step", run->step},
           {"steps", run->steps}, {"reason", why});
  // The board address and the bootloader retry go too, so that a later Retry does not reach for
  // the board of the abandoned run.
  pending_update.reset();
  run_board_mac.reset();
  bootloader_retry.reset();
}

void Updater::fail(std::string message) {
  // A device that left during its work has no use for a Retry button, so the message moves to the
  // not-connected view with the advice to plug it back in. Any other failure becomes a Failed
  // status.
  if (left_during_work && !connected()) {
    left_during_work = false;
    // Lets on_hotplug_event clear the message when the same device arrives again.
    failure_kept = true;
    // "No reply" and "No reply." both become "No reply. Plug it back in, then connect to try
    // again."
    const bool sentence = !message.empty() && message.back() == '.';
    connection = DeviceConnection::NotConnected{message + (sentence ? " " : ". ") + kPlugBackIn};
    status = S::Idle{};
    return;
  }
  status = S::Failed{std::move(message)};
}

void Updater::disconnect(Cx& cx) {
  stop_check();
  if (client) {
    auto transport = std::move(*client);
    client.reset();
    // The shutdown runs on its own with the moved-out transport, so the UI does not wait for it.
    runtime.spawn(shutdown_task(std::move(transport))).detach();
  }
  connection = DeviceConnection::NotConnected{};
  cx.notify();
}

// --- Settings ---

void Updater::on_update_channel_changed(int index, Cx& cx) {
  const auto chosen = channel_from_index(index);
  if (!chosen || *chosen == settings.channel) return;
  // The channel cannot change under a write, be it here or in the all-devices view.
  if (is_busy_status(status) || (all_devices && all_devices->updates_running && all_devices->updates_running() != 0)) return;
  // Set before a new check starts, because the check reads it and on_check_result drops results
  // for another channel.
  settings.channel = *chosen;
  // The old channel's check can no longer be used.
  stop_check();
  MVI_INFO(kTarget, "Update channel changed", {"channel", channel_file_text(*chosen)});
  // If saving fails the user is told, but the new channel stays in force while the app runs.
  if (auto saved = save(*this); !saved) {
    cx.push_notification(ui::NotificationLevel::Error, with_cause("Could not save the update channel", saved.error()));
  }
  if (all_devices) {
    if (all_devices->set_channel) all_devices->set_channel(*chosen);
  } else if (connected()) {
    // A check of the old channel (a plan's continuation included) is dropped when it ends.
    check_for_updates(cx, /*continuing=*/true);
  }
  cx.notify();
}

void Updater::on_usage_data_changed(bool enabled, Cx& cx) {
  // The shared flag is changed before the save, so the choice holds at once even if it cannot be
  // written.
  if (usage_data) usage_data->store(enabled);
  settings.telemetry = enabled;
  if (auto saved = save(*this); !saved) {
    cx.push_notification(ui::NotificationLevel::Error, with_cause("Could not save the setting", saved.error()));
  }
  cx.notify();
}

// --- Device choice and the quit guard ---

bool Updater::can_switch_device() const {
  if (is_busy_status(status) || busy) return false;
  // A run that goes on after its restart keeps its device, unless that device did not come back.
  if (run_pending() && !run_stalled()) return false;
  // An open or a return still awaited would otherwise end in a choice that is no longer the
  // user's.
  if (connection.is<DeviceConnection::Connecting>() || connection.is<DeviceConnection::WaitingForRestart>()) return false;
  if (all_devices) {
    // Both callbacks are optional, so each is tested before it is called; one that is not set does
    // not stand in the way.
    if (all_devices->updates_running && all_devices->updates_running() != 0) return false;
    if (all_devices->examining && all_devices->examining()) return false;
  }
  return true;
}

void Updater::select_device(std::size_t index, Cx& cx) {
  // The index just past the last device stands for all devices, as in render_device_chooser: with
  // three devices that is 3. Larger ones are ignored.
  if (index == found_devices.size()) {
    select_device(std::optional<DeviceKey>(), cx);
  } else if (index < found_devices.size()) {
    select_device(std::optional<DeviceKey>(usb::usb_device_key(found_devices[index])), cx);
  }
}

void Updater::select_device(const std::optional<DeviceKey>& key, Cx& cx) {
  if (!can_switch_device()) return;
  if (!key) {
    if (all_devices) return;
    abandon_run("another device chosen");
    stop_check();
    // The open transport is passed to the all-devices view, or shut down if no such view can be
    // made.
    auto transport = std::exchange(client, std::nullopt);
    connection = DeviceConnection::NotConnected{};
    status = S::Idle{};
    if (make_all_devices) {
      // The callback holds only a weak handle, so the view does not keep alive the Updater that
      // owns it.
      auto weak = cx.weak_entity();
      all_devices = make_all_devices(cx.app(), runtime, http, settings.channel, std::move(transport),
                                     [weak] { weak.update([](Updater&, Cx& c) { c.notify(); }); });
    } else if (transport) {
      runtime.spawn(shutdown_task(std::move(*transport))).detach();
    }
    cx.notify();
    return;
  }
  const auto chosen = std::find_if(found_devices.begin(), found_devices.end(),
                                   [&](const UsbDevice& d) { return usb::matches_device_key(d, *key); });
  // A choice made from an older list may name a device that has left since; it is ignored, and the
  // current connection stays.
  if (chosen == found_devices.end()) return;
  if (const auto* device = connected(); device && device->usb.instance_id == chosen->instance_id) return;
  // connect() refuses while the all-devices view exists, so it has to go first.
  all_devices.reset();
  abandon_run("another device chosen");
  stop_check();
  // Set before connect(), which hands it to the open as the device to look for.
  locator = *key;
  client.reset();
  connection = DeviceConnection::NotConnected{};
  connect(true, cx);
  cx.notify();
}

bool Updater::confirm_close(ui::Window* window) const {
  const bool running = is_busy_status(status) ||
                       (all_devices && all_devices->updates_running && all_devices->updates_running() != 0);
  // True lets the window close. A check or an open in progress does not hold it back, only work
  // that counts as busy or updates in the all-devices view.
  if (!running) return true;
  if (window) prompt_update_in_progress(*window);
  return false;
}

void Updater::prompt_update_in_progress(ui::Window& window) {
  ui::Dialog prompt;
  prompt.id = "update-in-progress";
  prompt.title = "An update is in progress";
  prompt.body = ui::text("Wait for it to finish before closing the app.");
  prompt.buttons.push_back(ui::button("update-in-progress-ok", "OK", [w = &window] { w->close_dialog(); }));
  window.open_dialog(std::move(prompt));
}

// --- Making ---

ui::Entity<Updater> make_updater(ui::App& app, UpdaterEnv env) {
  return app.new_entity<Updater>([&](Cx& cx) {
    Updater u;
    // Hotplug first: the listener holds a weak handle of the entity being made.
    auto watch = env.watch_hotplug ? env.watch_hotplug() : HotplugWatch::create(*env.usb);
    std::optional<HotplugWatch> stream;
    if (watch) {
      stream.emplace(std::move(*watch));
    } else {
      // Not fatal: the listener then ends at once, and the listing and connecting by hand still
      // work.
      MVI_WARN(kTarget, "No USB hotplug events", {"error", watch.error().message()});
    }
    u.hotplug_task = OwnedTask(cx.spawn(listen_for_usb_hotplug(cx.weak_entity(), std::move(stream))));

    u.http = platform::http::Client::create(env.config.http);
    // The one setup failure that stops the making; the checks and the writes are given this
    // client.
    if (!u.http) throw std::runtime_error("failed to set up the HTTP client");
    if (env.make_driver) u.driver = env.make_driver(cx.app(), env.runtime, u.http);
    u.settings = env.settings_file ? load_settings_from(*env.settings_file) : load_settings();

    u.runtime = env.runtime;
    // From here on members of `env` are moved out. The hotplug watch, the HTTP settings and the
    // settings file are read from it above, so those steps must stay before this line.
    u.usb = std::move(env.usb);
    u.bucket_base = std::move(env.bucket_base);
    u.settings_file = std::move(env.settings_file);
    u.usage_data = env.usage_data;
    u.ports = std::move(env.ports);
    u.carried_bootloader_digest = env.carried_bootloader_digest;
    u.config = std::move(env.config);
    u.steps = std::move(env.steps);
    u.make_all_devices = std::move(env.make_all_devices);

    // Comes last because it spawns on the runtime and uses the USB context, both set just above.
    u.refresh_device_list(cx);
    return u;
  });
}

}  // namespace marrowby_vi_gui::updater
