#pragma once
// The device page: the Updater's view. "Device" (the header by connection state, the chooser)
// and "Firmware Update" (the update panel, the bootloader notice, or the connection's texts),
// then the Network and Storage groups when they apply; in the all-devices mode the all-devices
// view instead of the panel.
#include "marrowby_vi_gui/updater/updater.hpp"

#include <marrowby_vi_gui/ui/window.hpp>

namespace marrowby_vi_gui::updater {

// The busy set, Updated and Failed: the panel shows whatever the connection.
bool is_panel_status(const UpdateStatus& status);

ui::Element render_device_header(const Updater& updater, ui::ViewContext<Updater>& cx);
ui::Element render_firmware_group(const Updater& updater, ui::ViewContext<Updater>& cx);
ui::Element render_bootloader_notice(const DeviceConnection::Connected& connected, ui::ViewContext<Updater>& cx);
ui::Element render_device_page(const Updater& updater, ui::ViewContext<Updater>& cx);

}  // namespace marrowby_vi_gui::updater
