/*
 * Builds the About page as one column: a header with the app's version, the facts of the connected
 * device, and how to reach support. The rendering keeps no state; the device, the theme mode and
 * the address all come in as arguments, so a change shows only once the page is rendered again.
 */
#include "marrowby_vi_gui/about_page.hpp"

#include "marrowby_vi_gui/app_version.hpp"
#include "marrowby_vi_gui/ui/page_elements.hpp"

#include <fmt/format.h>

namespace marrowby_vi_gui {

using namespace ui;

std::string_view support_email() { return MVI_SUPPORT_EMAIL; }

// Revision 0 is a value like the others and reads "Revision 0"; only an absent one gives
// "Unknown".
std::string hardware_text(std::optional<std::uint8_t> revision) {
  if (!revision) return "Unknown";
  return fmt::format("Revision {}", static_cast<unsigned>(*revision));
}

Element render_about_page(const std::optional<AboutDevice>& device, bool dark, std::string_view email) {
  // The picture is 699 × 102, drawn 164.5 × 24.
  auto header = column({image(dark ? "images/about-dark.png" : "images/about-light.png", 165, 24),
                        text("Marrowby Vehicle Interface").with_size(TextSize::Large).with_weight(600),
                        muted_text(std::string(APP_VERSION)).with_id("about-version")})
                    .with_spacing(6);
  std::vector<Element> facts;
  // Either branch adds at least one row, so the "Device" group is not left blank without a device.
  if (device) {
    facts.push_back(info_row("Firmware:", device->firmware).with_id("about-firmware"));
    facts.push_back(info_row("Hardware:", hardware_text(device->hardware_revision)).with_id("about-hardware"));
    facts.push_back(info_row("ID:", device->label).with_id("about-id"));
  } else {
    facts.push_back(muted_text("Not connected").with_id("about-not-connected"));
  }
  auto support = settings_section(
      "about-support", "Support",
      {row({text("Email:"), text(std::string(email)).with_selectable().with_id("support-email"), stretch()}),
       muted_text("Include the device's ID above, and the app and firmware versions.")});
  return column({std::move(header), titled_group("about-device", "Device", std::move(facts)), std::move(support)})
      .with_id("page-about")
      .with_spacing(16);
}

}  // namespace marrowby_vi_gui
