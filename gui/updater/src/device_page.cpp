/*
 * Builds the device page's element tree from the updater's current state: a connection header, a
 * firmware group and, where the holder type supports them, network and storage groups. Drawing
 * takes the Updater as const; clicks come back later through listeners that receive it as mutable.
 * When all-devices mode is on, it takes precedence over the single connection in both the header
 * and the firmware group. Otherwise the connection variant picks the header, and the update status
 * together with the connection picks the firmware content.
 */
#include "marrowby_vi_gui/updater/device_page.hpp"

#include "marrowby_vi_gui/updater/update_panel.hpp"

#include <marrowby_vi_gui/device/device_label.hpp>
#include <marrowby_vi_gui/device/network_form.hpp>
#include <marrowby_vi_gui/device/storage_group.hpp>
#include <marrowby_vi_gui/ui/page_elements.hpp>

#include <fmt/format.h>

namespace marrowby_vi_gui::updater {
namespace {

using namespace ui;
using S = UpdateStatus;
using C = DeviceConnection;

constexpr int kGap = 8;
constexpr int kWideGap = 12;

// The Connect button is present in each case; a stalled run adds Disconnect before it, and the
// count of plugged-in devices decides the hint and whether the chooser appears.
Element not_connected(const C::NotConnected& s, const Updater& u, ViewContext<Updater>& cx) {
  const auto plugged = u.found_devices.size();
  auto connect = cx.listener([](Updater& up, Updater::Cx& c) { up.connect(true, c); });
  Element actions = button("connect", "Connect", std::move(connect));
  if (u.run_stalled()) {
    // The run's device did not come back: letting go of it ends the run.
    auto let_go = cx.listener([](Updater& up, Updater::Cx& c) { up.on_disconnect_clicked(c); });
    actions = row({button("disconnect", "Disconnect", std::move(let_go)).with_style(ButtonStyle::Ghost),
                   std::move(actions)})
                  .with_spacing(kGap);
  }
  auto out = column({ends_row(status_line(ColorRole::Muted, "Not connected"), std::move(actions))}).with_spacing(kGap);
  // A stored failure message wins over the hints. With a message set and two devices plugged in,
  // the error is shown in the danger colour and the chooser still follows it.
  Element message = s.message ? text(*s.message).with_color(ColorRole::Danger)
                    : plugged == 0
                        ? text("Plug in your vehicle interface to get started.").with_color(ColorRole::Muted)
                    : plugged == 1
                        ? text("A vehicle interface is plugged in. Connect to check its firmware.").with_color(ColorRole::Muted)
                        : text("Several vehicle interfaces are plugged in. Choose one to connect to, or all of them to "
                               "update them together.")
                              .with_color(ColorRole::Muted);
  out.children.push_back(std::move(message).with_size(TextSize::Small).with_wrap().with_id("device-message"));
  if (plugged > 1) out.children.push_back(render_device_chooser(u, cx));
  return out;
}

Element connected(const C::Connected& s, const Updater& u, ViewContext<Updater>& cx) {
  // Identify and Disconnect both follow this flag, so neither can be clicked while device work
  // runs or the updater is busy.
  const bool idle = !device_work_running(u) && !u.busy;
  auto facts = text(fmt::format("{} · Firmware {}", device::device_label(s.usb), s.firmware.version))
                   .with_color(ColorRole::Muted)
                   .with_wrap()
                   .with_id("device-facts");
  auto identify = button("identify", "Identify", cx.listener([](Updater& up, Updater::Cx& c) { up.identify(c); }))
                      .with_style(ButtonStyle::Ghost)
                      .with_tooltip("Flash its lights, to tell which vehicle interface this is")
                      .with_enabled(idle);
  auto disconnect = button("disconnect", "Disconnect",
                           cx.listener([](Updater& up, Updater::Cx& c) { up.on_disconnect_clicked(c); }))
                        .with_enabled(idle);
  auto out = column({ends_row(status_line(ColorRole::Success, "Connected"), std::move(facts)),
                     row({std::move(identify), std::move(disconnect), stretch()}).with_spacing(kGap),
                     text("Disconnect to let other apps, such as J2534 software, use it.")
                         .with_size(TextSize::Small)
                         .with_color(ColorRole::Muted)
                         .with_wrap()})
                 .with_spacing(kGap);
  if (u.found_devices.size() > 1) out.children.push_back(render_device_chooser(u, cx));
  return out;
}

// Fallback line for the firmware group when there is neither a connected device nor a status worth
// a panel. The order matters: NotConnected is answered first, so a pending update is mentioned
// only in the other connection states.
Element connection_texts(const Updater& u) {
  auto muted = [](std::string t) {
    return text(std::move(t)).with_size(TextSize::Small).with_color(ColorRole::Muted).with_wrap().with_id("firmware-message");
  };
  if (u.connection.is<C::NotConnected>()) return muted("Connect a device to check for updates.");
  if (u.pending_update && u.pending_update->firmware()) {
    const auto& f = *u.pending_update->firmware();
    // At step 1 of 2 the text promises another update after the restart; at step 2 of 2 it names
    // only the restart.
    if (f.step < f.steps) {
      return muted(fmt::format("Restarting into {}. The next update starts once the device is back.", f.current));
    }
    return muted(fmt::format("Restarting into {}...", f.current));
  }
  return muted("Waiting for the device...");
}

// The Network and Storage groups, once the holder has the device operations they call.
template <class O>
void add_device_groups(Element& page, const O& u, ViewContext<O>& cx) {
  // The condition depends on O, so for a holder without the device operations the first branch is
  // discarded and its calls need not compile. The casts in the other branch just mark the
  // parameters as used.
  if constexpr (device::DeviceHolder<O>) {
    if (auto network = device::render_network_group(u, cx)) page.children.push_back(std::move(*network));
    // Storage is left out in all-devices mode and while device work runs. Being busy does not hide
    // it: the flag is passed on to the group instead.
    if (const auto* c = u.connected(); c && !u.all_devices && !device_work_running(u)) {
      auto erase = cx.listener([](O& up, ui::Context<O>& ctx) { device::confirm_storage_erase(up, ctx); });
      if (auto storage = device::render_storage_group(c->storage, u.busy, std::move(erase))) {
        page.children.push_back(std::move(*storage));
      }
    }
  } else {
    (void)page;
    (void)u;
    (void)cx;
  }
}

}  // namespace

// Updated and Failed count alongside the busy states so that render_firmware_group keeps showing
// the outcome of a run even when no device is connected.
bool is_panel_status(const UpdateStatus& status) {
  return is_busy_status(status) || status.is<S::Updated>() || status.is<S::Failed>();
}

// In all-devices mode the header shows just the plugged-in count and the chooser, without looking
// at the connection.
Element render_device_header(const Updater& u, ViewContext<Updater>& cx) {
  if (u.all_devices) {
    const auto plugged = u.found_devices.size();
    return column({ends_row(status_line(plugged >= 1 ? ColorRole::Success : ColorRole::Muted, "All devices"),
                            text(fmt::format("{} plugged in", plugged)).with_color(ColorRole::Muted).with_id("plugged-in")),
                   render_device_chooser(u, cx)})
        .with_spacing(kGap);
  }
  return std::visit(
      [&](const auto& s) -> Element {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, C::NotConnected>) {
          return not_connected(s, u, cx);
        } else if constexpr (std::is_same_v<T, C::Connecting>) {
          return busy_line("Connecting...");
        } else if constexpr (std::is_same_v<T, C::Connected>) {
          return connected(s, u, cx);
        } else {
          // Takes whichever connection state the branches above do not name, so a state added to
          // the variant would show this text until it gets its own branch.
          return busy_line("Waiting for the device to restart...");
        }
      },
      u.connection.value);
}

// Requires a connected device whose mac_address is set, since it is dereferenced here. The
// listener keeps its own copy of the address, so the click does not depend on `s` still existing.
Element render_bootloader_notice(const C::Connected& s, ViewContext<Updater>& cx) {
  auto start = cx.listener([mac = *s.mac_address](Updater& up, Updater::Cx& c) { up.start_bootloader_update(mac, c); });
  return column({text("Bootloader update available").with_weight(500),
                 muted_text("This vehicle interface starts through an older bootloader, which reads its program more "
                            "slowly, so it can miss CAN messages on a busy bus. Updating it takes a few seconds, and "
                            "the device restarts twice. Firmware updates can't change it."),
                 row({button("update-bootloader", "Update Bootloader", std::move(start)).with_style(ButtonStyle::Primary),
                      stretch()})})
      .with_id("bootloader-notice")
      .with_spacing(kWideGap);
}

Element render_firmware_group(const Updater& u, ViewContext<Updater>& cx) {
  if (u.all_devices) {
    // The all-devices content comes from a callback held in the updater's state; while none is
    // set, the group stays empty.
    if (u.all_devices->render) return u.all_devices->render(cx.window());
    return column();
  }
  const auto* c = u.connected();
  // A panel status is enough without a device, and a device is enough without a panel status. Only
  // when both are missing does the plain text replace the panel.
  if (!is_panel_status(u.status) && !c) return connection_texts(u);
  auto out = column({render_update_panel(u, cx)}).with_spacing(16);
  // The bootloader offer needs a connected device and is withheld during a running update, so the
  // two cannot be started over each other from this page.
  if (c && c->bootloader_update_available() && !is_busy_status(u.status)) {
    out.children.push_back(render_bootloader_notice(*c, cx));
  }
  return out;
}

Element render_device_page(const Updater& u, ViewContext<Updater>& cx) {
  auto page = column({titled_group("device-group", "Device", {render_device_header(u, cx)}),
                      titled_group("firmware-group", "Firmware Update", {render_firmware_group(u, cx)})})
                  .with_id("page-device")
                  .with_spacing(16);
  // Appended last, so these groups come below the firmware group when they are present.
  add_device_groups(page, u, cx);
  return page;
}

Element Updater::render(ViewContext<Updater>& cx) const { return render_device_page(*this, cx); }

}  // namespace marrowby_vi_gui::updater
