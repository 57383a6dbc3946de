#pragma once
// The device page's "Network" group: the network editor's state as an element tree. The render
// makes the form's four inputs when it finds them missing or made for older settings; typing
// lives in them, so it survives every render until new settings are stored.
#include "marrowby_vi_gui/device/device_requests.hpp"
#include "marrowby_vi_gui/device/network_editor.hpp"

#include <marrowby_vi_gui/ui/element.hpp>
#include <marrowby_vi_gui/ui/window.hpp>

#include <functional>

namespace marrowby_vi_gui::device {

// The page's button styles: A for the main action, B for the others, C for an action on a
// device whose state is broken.
inline constexpr ui::ButtonStyle BUTTON_STYLE_A = ui::ButtonStyle::Primary;
inline constexpr ui::ButtonStyle BUTTON_STYLE_B = ui::ButtonStyle::Ghost;
inline constexpr ui::ButtonStyle BUTTON_STYLE_C = ui::ButtonStyle::Danger;

struct NetworkFormHandlers {
  std::function<void()> save;
  std::function<void()> reset;
  std::function<void()> restart;
  std::function<void(int)> choose_mode;
};

// The group is shown while the device is connected, no update is changing it, and the editor's
// settings are this device's (`device` equals the followed `locator`).
bool network_group_shown(const NetworkEditor& editor, const std::optional<DeviceKey>& locator, bool connected,
                         bool device_work_running);

// Makes the inputs for the stored settings when they are missing or stale.
void ensure_network_inputs(const NetworkEditor& editor, ui::App& app);

// The group "network" titled "Network"; `busy` disables every input and button.
ui::Element render_network_form(const NetworkEditor& editor, bool busy, ui::App& app, NetworkFormHandlers handlers);

// Flips a masked input between hidden and shown.
void toggle_reveal(const Input& input);

// The group for the holder's page, wired to its operations; none when it is not shown.
template <DeviceHolder O>
std::optional<ui::Element> render_network_group(const O& self, ui::ViewContext<O>& cx) {
  if (!network_group_shown(self.network, self.locator, holds_connection(self), device_work_running(self))) return std::nullopt;
  NetworkFormHandlers h;
  h.save = cx.template listener<>([](O& s, ui::Context<O>& c) { save_network_settings(s, c); });
  h.reset = cx.template listener<>([](O& s, ui::Context<O>& c) { reset_network_settings(s, c); });
  h.restart = cx.template listener<>([](O& s, ui::Context<O>& c) { restart_now(s, c); });
  h.choose_mode = cx.template listener<int>([](O& s, ui::Context<O>& c, int i) { choose_wifi_mode(s, c, i); });
  return render_network_form(self.network, self.busy, cx.app(), std::move(h));
}

}  // namespace marrowby_vi_gui::device
