#pragma once
// The network editor's and the storage erase's operations on the entity that holds the
// connected device (the Updater). They lend its client to a request task on the runtime and
// store the outcome when the task is over, always on the UI thread.
//
// What they need of the holder `O`:
//   fields   network (NetworkEditor), busy (bool), client (std::optional<Transport>),
//            locator (std::optional<DeviceKey>), runtime (RuntimeHandle)
//   found by argument-dependent lookup
//            device_work_running(const O&)   an update is changing the device, or goes on
//                                            after its restart
//            holds_connection(const O&)      the connection is Connected
//            erase_timing(const O&)          the erase's reply wait
//            await_device_return(O&, ui::Context<O>&)    wait for the device to restart
//            restart_and_reconnect(O&, ui::Context<O>&)  restart it, then wait for it
#include "marrowby_vi_gui/device/network_editor.hpp"
#include "marrowby_vi_gui/device/storage_erase.hpp"

#include <marrowby_vi_gui/runtime_handle.hpp>
#include <marrowby_vi_gui/ui/entity.hpp>
#include <platform/log/log.hpp>

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace marrowby_vi_gui::device {

inline constexpr const char* NETWORK_TARGET = "marrowby_vi_gui::updater::network";
inline constexpr const char* STORAGE_TARGET = "marrowby_vi_gui::updater::storage";

template <class O>
concept DeviceHolder = requires(O& o, const O& c, ui::Context<O>& cx) {
  { o.network } -> std::same_as<NetworkEditor&>;
  { o.busy } -> std::same_as<bool&>;
  { o.client } -> std::same_as<std::optional<Transport>&>;
  { c.locator } -> std::same_as<const std::optional<DeviceKey>&>;
  { c.runtime } -> std::same_as<const RuntimeHandle&>;
  { device_work_running(c) } -> std::same_as<bool>;
  { holds_connection(c) } -> std::same_as<bool>;
  { erase_timing(c) } -> std::same_as<EraseTiming>;
  await_device_return(o, cx);
  restart_and_reconnect(o, cx);
};

template <DeviceHolder O>
void on_network_result(O& self, ui::Context<O>& cx, platform::runtime::JoinResult<NetworkOutcome> joined, bool changed,
                       std::optional<DeviceKey> requested_for);

namespace detail {

template <class O>
asio::awaitable<void> await_network_result(ui::WeakEntity<O> weak, platform::runtime::JoinHandle<NetworkOutcome> task,
                                           bool changed, std::optional<DeviceKey> requested_for) {
  auto joined = co_await task.join();
  // Gone: the outcome is dropped, and the client with it.
  weak.update([&](O& self, ui::Context<O>& cx) {
    on_network_result(self, cx, std::move(joined), changed, std::move(requested_for));
  });
}

// Takes the client back when the device is still connected and no other client came meanwhile;
// else the client goes, which closes that connection.
template <class O>
void take_back_client(O& self, Transport& client) {
  if (holds_connection(self) && !self.client) self.client.emplace(std::move(client));
}

}  // namespace detail

// Starts one network request for the connected device. It forgets another device's settings
// first (begin_network_request), then runs only while no other device request holds the
// client and no update is changing the device; otherwise it is dropped unsent.
template <DeviceHolder O>
void request_network_settings(O& self, ui::Context<O>& cx, NetworkRequest request) {
  begin_network_request(self.network, self.locator);
  cx.notify();
  if (self.busy || device_work_running(self) || !self.client) {
    wipe_request(request);
    return;
  }
  self.busy = true;
  const bool changed = !std::holds_alternative<NetworkRequest::Read>(request.value);
  Transport client = std::move(*self.client);
  self.client.reset();
  auto task = self.runtime.spawn(run_network_request(std::move(client), std::move(request)));
  cx.spawn(detail::await_network_result<O>(cx.weak_entity(), std::move(task), changed, self.locator));
}

// Stores the outcome of a network request started for `requested_for`.
template <DeviceHolder O>
void on_network_result(O& self, ui::Context<O>& cx, platform::runtime::JoinResult<NetworkOutcome> joined, bool changed,
                       std::optional<DeviceKey> requested_for) {
  using marrowby_vi_client::protocol::system::wifi_mode_name;
  using marrowby_vi_client::protocol::system::wifi_state_name;
  self.busy = false;
  tl::expected<NetworkSettings, NetworkFailure> result = tl::unexpected(NetworkFailure{JoinError::cancelled()});
  if (!joined) {
    result = tl::unexpected(NetworkFailure{std::move(joined.error())});
  } else {
    detail::take_back_client(self, joined->client);
    result = std::move(joined->result);
  }
  // A request for a device that is no longer the editor's: its outcome is not this device's.
  const bool current = requested_for == self.network.device;
  if (result) {
    MVI_INFO(NETWORK_TARGET, "Network settings", {"changed", changed}, {"wifi_mode", wifi_mode_name(result->wifi_mode)},
             {"wifi_state", wifi_state_name(result->wifi_state)});
    if (current) {
      store_network_settings(self.network, std::move(*result), changed);
    } else {
      wipe_settings(*result);
    }
  } else {
    MVI_WARN(NETWORK_TARGET, "Network settings request failed", {"error", result.error().log_form()});
    if (current) self.network.message = result.error().message();
  }
  cx.notify();
  // The editor's own device was never read while the client was lent out: read it now.
  if (!current && !self.network.settings && holds_connection(self)) {
    request_network_settings(self, cx, NetworkRequest{NetworkRequest::Read{}});
  }
}

// The read after each connection: the saved notice belongs to the device's previous start.
template <DeviceHolder O>
void read_network_settings_after_connect(O& self, ui::Context<O>& cx) {
  self.network.network_saved = false;
  request_network_settings(self, cx, NetworkRequest{NetworkRequest::Read{}});
}

// "Save": sends what differs from the stored settings, or says that nothing did.
template <DeviceHolder O>
void save_network_settings(O& self, ui::Context<O>& cx) {
  auto plan = plan_network_save(self.network);
  if (!plan) return;
  if (std::holds_alternative<NothingToSave>(*plan)) {
    self.network.message = std::string(NOTHING_TO_SAVE);
    cx.notify();
    return;
  }
  request_network_settings(self, cx, NetworkRequest{NetworkRequest::Write{std::get<NetworkChange>(std::move(*plan))}});
}

// "Reset to Defaults": at once, without a question.
template <DeviceHolder O>
void reset_network_settings(O& self, ui::Context<O>& cx) {
  request_network_settings(self, cx, NetworkRequest{NetworkRequest::Reset{}});
}

// "Restart Now": the device takes the saved settings as it starts again.
template <DeviceHolder O>
void restart_now(O& self, ui::Context<O>& cx) {
  if (self.busy || device_work_running(self)) return;
  restart_and_reconnect(self, cx);
}

// The "wifi-mode" choice: the second option joins a network.
template <DeviceHolder O>
void choose_wifi_mode(O& self, ui::Context<O>& cx, int index) {
  self.network.chosen_mode = index != 0 ? WifiMode::Station : WifiMode::AccessPoint;
  cx.notify();
}

template <DeviceHolder O>
void erase_storage(O& self, ui::Context<O>& cx, EraseFlags flags);
template <DeviceHolder O>
void on_erase_result(O& self, ui::Context<O>& cx, platform::runtime::JoinResult<EraseOutcome> joined);

namespace detail {

// Runs `f(self, cx)` on the holder once the answer is `button`; later, never inside the update
// that asked.
template <class O, class F>
std::function<void(ui::Answer)> on_answer(ui::Context<O>& cx, std::size_t button, F f) {
  return [&app = cx.app(), weak = cx.weak_entity(), button, f](ui::Answer answer) {
    if (answer != button) return;
    app.defer([weak, f] { weak.update([&](O& self, ui::Context<O>& c) { f(self, c); }); });
  };
}

template <class O>
asio::awaitable<void> await_erase_result(ui::WeakEntity<O> weak, platform::runtime::JoinHandle<EraseOutcome> task) {
  auto joined = co_await task.join();
  weak.update([&](O& self, ui::Context<O>& cx) { on_erase_result(self, cx, std::move(joined)); });
}

}  // namespace detail

// The "erase-storage" button: asks first; "Erase" erases.
template <DeviceHolder O>
void confirm_storage_erase(O&, ui::Context<O>& cx) {
  cx.ask(erase_question(), detail::on_answer(cx, 0, [](O& self, ui::Context<O>& c) { erase_storage(self, c, EraseFlags{0}); }));
}

// Lends the client to the erase; nothing while another device request or an update runs.
template <DeviceHolder O>
void erase_storage(O& self, ui::Context<O>& cx, EraseFlags flags) {
  if (self.busy || device_work_running(self) || !self.client) return;
  MVI_INFO(STORAGE_TARGET, "Erasing the device's storage", {"flags", flags.bits});
  self.busy = true;
  cx.notify();
  Transport client = std::move(*self.client);
  self.client.reset();
  auto task = self.runtime.spawn(run_storage_erase(std::move(client), flags, erase_timing(self)));
  cx.spawn(detail::await_erase_result<O>(cx.weak_entity(), std::move(task)));
}

template <DeviceHolder O>
void on_erase_result(O& self, ui::Context<O>& cx, platform::runtime::JoinResult<EraseOutcome> joined) {
  self.busy = false;
  if (!joined) {
    MVI_WARN(STORAGE_TARGET, "Erasing the storage stopped", {"error", joined.error().log_form()});
    cx.push_notification(ui::NotificationLevel::Error, fmt::format("Could not erase the storage: {}", joined.error().message()));
    cx.notify();
    return;
  }
  if (joined->result) {
    cx.push_notification(ui::NotificationLevel::Info, "The vehicle interface is restarting to erase its storage.");
    await_device_return(self, cx);
    // The client that came back was shut down as the device took the erase; it goes here.
  } else {
    detail::take_back_client(self, joined->client);
    const auto& failure = joined->result.error();
    if (failure.as_panic()) {
      MVI_WARN(STORAGE_TARGET, "Erasing the storage stopped", {"error", failure.log_form()});
    } else {
      MVI_WARN(STORAGE_TARGET, "The device refused to erase its storage", {"error", failure.log_form()});
    }
    if (is_recovery_pending(failure)) {
      cx.ask(erase_anyway_question(), detail::on_answer(cx, 0, [](O& s, ui::Context<O>& c) {
               erase_storage(s, c, EraseFlags{EraseFlags::DISCARD_RECOVERY});
             }));
    } else {
      cx.push_notification(ui::NotificationLevel::Error, fmt::format("Could not erase the storage: {}", failure.message()));
    }
  }
  cx.notify();
}

}  // namespace marrowby_vi_gui::device
