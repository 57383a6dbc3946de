/*
 * Draws the settings page from a state snapshot and two callbacks, and keeps nothing itself. The
 * radio group and the switch report through the handlers moved into them. The description below
 * the channels follows state.channel, so it changes when the page is rendered with a new state.
 */
#include "marrowby_vi_gui/settings_page.hpp"

#include "marrowby_vi_gui/ui/page_elements.hpp"

namespace marrowby_vi_gui {

using namespace ui;

std::string_view channel_description(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::Stable: return "Tested releases. Recommended for most people.";
    case UpdateChannel::Beta: return "Upcoming releases, before they reach Stable.";
    case UpdateChannel::Nightly: return "The latest builds, for testing. Expect rough edges.";
  }
  return "";
}

Element render_settings_page(const SettingsPageState& state, SettingsPageHandlers handlers) {
  std::vector<std::string> options;
  // This order must match the enumerators' values: the channel cast to int is the selected index,
  // and on_channel is given an index too.
  for (auto c : {UpdateChannel::Stable, UpdateChannel::Beta, UpdateChannel::Nightly}) {
    options.emplace_back(channel_label(c));
  }
  // Disabled while an update runs, so the channel cannot be switched from here halfway through.
  auto channels = radio_group("update-channel", std::move(options), static_cast<int>(state.channel),
                              std::move(handlers.on_channel))
                      .with_enabled(!state.update_running);
  auto firmware = settings_section("settings-firmware-updates", "Firmware Updates",
                                   {text("Update channel"), std::move(channels),
                                    muted_text(std::string(channel_description(state.channel)))
                                        .with_id("update-channel-description")});
  auto usage = settings_section(
      "settings-usage-data", "Usage Data",
      {switch_toggle("telemetry", "Send usage data", state.usage_data, std::move(handlers.on_usage_data)),
       muted_text("What the app does and where it fails, with timings, versions and the device's UUID, to help "
                  "fix problems. Nothing personal.")});
  return column({text("Settings").with_size(TextSize::Title).with_weight(600), std::move(firmware), std::move(usage)})
      .with_id("page-settings")
      .with_spacing(16);
}

}  // namespace marrowby_vi_gui
