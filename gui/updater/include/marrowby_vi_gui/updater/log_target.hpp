#pragma once
// The log target of the Updater and its steps: the namespace they log from.
#include <string_view>

namespace marrowby_vi_gui::updater {

inline constexpr std::string_view TARGET = "marrowby_vi_gui::updater";

}  // namespace marrowby_vi_gui::updater
