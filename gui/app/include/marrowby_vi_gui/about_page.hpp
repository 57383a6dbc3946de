#pragma once
// The About page: the app's name and version, the connected device, and how to reach support.
#include "marrowby_vi_gui/ui/element.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_gui {

// The connected device's facts, when one is connected.
struct AboutDevice {
  std::string firmware;                      // the firmware version text
  std::optional<std::uint8_t> hardware_revision;
  std::string label;                         // device_label: the short ID, else "Port {}"
};

// The support address of this build.
std::string_view support_email();

// "Revision {}" in decimal, or "Unknown".
std::string hardware_text(std::optional<std::uint8_t> revision);

ui::Element render_about_page(const std::optional<AboutDevice>& device, bool dark, std::string_view email);

}  // namespace marrowby_vi_gui
