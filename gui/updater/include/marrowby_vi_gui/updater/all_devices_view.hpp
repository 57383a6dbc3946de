#pragma once
// The all-devices view: one row per listed device with its update state, and a footer with
// "Update N Devices" and "Check Again". A pure function of the entity's state.
#include "marrowby_vi_gui/updater/all_devices.hpp"

#include <string>

namespace marrowby_vi_gui::all_devices {

ui::Element render_all_devices_updates(const AllDevices& all, ui::ViewContext<AllDevices>& cx);

// Appends the "update-all" button to `row`; a click runs update_all on the entity, which
// checks again whether an update may start.
ui::Element add_update_all_button(ui::Element row, std::string label, ui::ViewContext<AllDevices>& cx);

// The handler of "check-all" ("Check Again", or "Retry" after a failed listing).
void check_all_devices(AllDevices& all, ui::Context<AllDevices>& cx);

}  // namespace marrowby_vi_gui::all_devices
