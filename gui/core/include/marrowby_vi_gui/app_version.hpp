#pragma once
#include <string_view>

namespace marrowby_vi_gui {

// The running app's version (About page, app update check, telemetry).
inline constexpr std::string_view APP_VERSION = MVI_APP_VERSION;

}  // namespace marrowby_vi_gui
