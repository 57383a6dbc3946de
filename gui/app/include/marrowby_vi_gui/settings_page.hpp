#pragma once
// The Settings page: the update channel and the usage-data switch.
#include "marrowby_vi_gui/settings.hpp"
#include "marrowby_vi_gui/ui/element.hpp"

#include <functional>
#include <string_view>

namespace marrowby_vi_gui {

// What the page shows, read from the device model when the page renders.
struct SettingsPageState {
  UpdateChannel channel = UpdateChannel::Stable;
  bool usage_data = false;      // the live usage-data flag, not the file's field
  bool update_running = false;  // a device is being updated: the channel stays as it is
};

struct SettingsPageHandlers {
  std::function<void(int)> on_channel;  // the chosen option's index
  std::function<void(bool)> on_usage_data;
};

// The text under the channel group for the selected channel.
std::string_view channel_description(UpdateChannel channel);

// "Firmware Updates" (the "update-channel" radio group and its description) and "Usage Data"
// (the "telemetry" switch and what it sends).
ui::Element render_settings_page(const SettingsPageState& state, SettingsPageHandlers handlers);

}  // namespace marrowby_vi_gui
