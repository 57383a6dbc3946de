/*
 * Builds the network group as an element tree from the editor's state, afresh on each call. Until
 * settings are stored it shows a single line, either the error or a waiting line. After that it
 * first makes sure the inputs fit the stored settings, then lays out the fields, the mode choice,
 * the notices and the buttons. The input handles stay in the editor, so typed text outlives the
 * tree. User actions leave through the handlers passed in, and the stored settings are only read
 * here.
 */
#include "marrowby_vi_gui/device/network_form.hpp"

#include <marrowby_vi_client/protocol/system/network_settings.hpp>

namespace marrowby_vi_gui::device {

namespace {

constexpr int kBase = 16;  // the theme's base size, in logical pixels

ui::Element small_muted(std::string t) {
  return ui::text(std::move(t)).with_size(ui::TextSize::Small).with_color(ui::ColorRole::Muted);
}

ui::Element labelled_value(std::string id, std::string label, std::string value) {
  return ui::row({small_muted(std::move(label)), ui::text(std::move(value)).with_id(std::move(id)).with_selectable().with_wrap().with_fill()})
      .with_spacing(kBase / 2);
}

ui::Element form_field(std::string label, std::string id, const Input& input, bool busy) {
  return ui::column({small_muted(std::move(label)), ui::text_input(std::move(id), input).with_enabled(!busy)})
      .with_spacing(kBase / 4);
}

std::string with_default(std::string label, bool is_default) { return label + (is_default ? " (default)" : ""); }

Input make_input(ui::App& app, std::string text, std::string placeholder, bool masked) {
  ui::TextInputState s;
  s.text = std::move(text);
  s.placeholder = std::move(placeholder);
  s.masked = masked;
  return app.new_entity(std::move(s));
}

std::string code_text(const NetworkSettings& s) {
  // Four bytes as UTF-8, empty when they are not; the decoder lets only the alphabet through.
  for (char c : s.code) {
    // One such byte anywhere empties the whole text, so a partial code is never shown.
    if (static_cast<unsigned char>(c) >= 0x80) return {};
  }
  return s.code_text();
}

}  // namespace

bool network_group_shown(const NetworkEditor& editor, const std::optional<DeviceKey>& locator, bool connected,
                         bool device_work_running) {
  // Two empty keys compare equal, so with no device followed it is `connected` that has to keep
  // the group hidden.
  return connected && !device_work_running && editor.device == locator;
}

void ensure_network_inputs(const NetworkEditor& editor, ui::App& app) {
  // Without settings there is nothing to fill the inputs with, and inputs that exist are left
  // alone.
  if (!editor.settings) return;
  auto& in = editor.inputs;
  // This runs on each render that has settings, and making the inputs again would throw away what
  // was typed. Inputs of generation 3 are kept while the editor is at 3 and replaced once a stored
  // result raises it to 4.
  if (in.made() && in.generation == editor.generation) return;
  const auto& s = *editor.settings;
  in.name = make_input(app, s.name, "Its name", false);
  in.ap_password = make_input(app, s.ap_password.value_or(""), "8 to 63 characters", true);
  in.network_name = make_input(app, s.network.value_or(""), "The network's name", false);
  // The password is filled in only together with a network name; a record with a password but no
  // network starts with an empty field.
  in.network_password =
      make_input(app, s.network && s.network_password ? *s.network_password : std::string(), "None for an open network", true);
  // Without this the next render could find the new inputs stale and replace them, losing the
  // typing.
  in.generation = editor.generation;
}

void toggle_reveal(const Input& input) {
  input.update([](ui::TextInputState& s, ui::Context<ui::TextInputState>& cx) {
    // An input made unmasked ignores the call, as it has nothing hidden to show.
    if (!s.masked) return;
    s.revealed = !s.revealed;
    cx.notify();
  });
}

ui::Element render_network_form(const NetworkEditor& editor, bool busy, ui::App& app, NetworkFormHandlers h) {
  auto content = ui::column().with_spacing(kBase / 2);
  if (!editor.settings) {
    // The error takes the place of the waiting line, so a failed first read doesn't look as if it
    // were still running.
    if (editor.message) {
      content.children.push_back(
          ui::text("\u2717 " + *editor.message).with_id("network-message").with_color(ui::ColorRole::Danger).with_wrap());
    } else {
      content.children.push_back(ui::busy_line("Reading the network settings...").with_id("network-reading"));
    }
    return ui::titled_group("network", "Network", {std::move(content)});
  }
  // This must come before the fields below, which dereference the inputs without a check.
  ensure_network_inputs(editor, app);
  const auto& s = *editor.settings;
  const auto& in = editor.inputs;
  auto& c = content.children;
  c.push_back(labelled_value("network-code", "Code", code_text(s)));
  c.push_back(form_field(with_default("Name", s.name_is_default), "network-name", *in.name, busy));
  c.push_back(
      form_field(with_default("Access point password", s.ap_password_is_default), "network-ap-password", *in.ap_password, busy));
  // The user's choice wins over the stored mode, so the network fields appear or go with it before
  // anything is saved.
  const WifiMode mode = editor.chosen_mode.value_or(s.wifi_mode);
  const bool join = mode == WifiMode::Station;
  // The order of the labels must match the index: 0 is the access point and 1 is joining a
  // network.
  c.push_back(ui::column({small_muted("Wi-Fi"),
                          ui::radio_group("wifi-mode", {"Run its own access point", "Join a network"}, join ? 1 : 0,
                                          h.choose_mode)
                              .with_enabled(!busy)})
                  .with_spacing(kBase / 4));
  // Text typed into these two fields stays in the inputs while they are hidden, and is there again
  // when joining is chosen once more.
  if (join) {
    c.push_back(form_field("Network", "network-network-name", *in.network_name, busy));
    c.push_back(form_field("Network password", "network-network-password", *in.network_password, busy));
    c.push_back(small_muted("If it can't join the network within 30 seconds, it runs its own access point as well, and keeps "
                            "trying.")
                    .with_id("network-join-fallback")
                    .with_wrap());
    c.push_back(ui::text("Anything on that network can connect to the vehicle interface and use it, as being on the network is "
                         "what lets it in. Only join a network you trust, such as your own, not a shared or public one.")
                    .with_id("network-join-warning")
                    .with_size(ui::TextSize::Small)
                    .with_color(ui::ColorRole::Warning)
                    .with_wrap());
  }
  // This comes from the stored record and not from the choice above, so it can name the access
  // point while joining is selected.
  c.push_back(labelled_value("network-wifi-now", "Wi-Fi now", network_mode_label(s)));
  if (editor.message) {
    c.push_back(ui::text("\u2717 " + *editor.message)
                    .with_id("network-message")
                    .with_size(ui::TextSize::Small)
                    .with_color(ui::ColorRole::Danger)
                    .with_wrap());
  }
  // The restart button is tied to the saved flag, because saved values take effect only at the
  // device's next start.
  if (editor.network_saved) {
    c.push_back(ui::text("Saved. The device goes by these from its next start.")
                    .with_id("network-saved")
                    .with_size(ui::TextSize::Small)
                    .with_color(ui::ColorRole::Warning));
    c.push_back(ui::row({ui::button("network-restart", "Restart Now", h.restart).with_enabled(!busy), ui::stretch()}));
  }
  c.push_back(ui::row({ui::button("network-save", "Save", h.save).with_style(BUTTON_STYLE_A).with_enabled(!busy),
                       ui::button("network-reset", "Reset to Defaults", h.reset).with_style(BUTTON_STYLE_B).with_enabled(!busy),
                       ui::stretch()})
                  .with_spacing(kBase / 2));
  return ui::titled_group("network", "Network", {std::move(content)});
}

}  // namespace marrowby_vi_gui::device
