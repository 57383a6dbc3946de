#pragma once
// The main window's root view: a sidebar with the title, the app update notice and the
// navigation entries, and the page of the selected entry beside it, scrolling on its own.
#include "marrowby_vi_gui/about_page.hpp"
#include "marrowby_vi_gui/app_update.hpp"
#include "marrowby_vi_gui/settings_page.hpp"
#include "marrowby_vi_gui/ui/window.hpp"

#include <marrowby_vi_gui/driver/driver_logging.hpp>
#include <marrowby_vi_gui/updater/updater.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace marrowby_vi_gui {

enum class Page : std::uint8_t { Device = 0, J2534Driver = 1, Settings = 2, About = 3 };

struct VehicleInterfaceApp {
  std::optional<ui::Entity<updater::Updater>> updater;
  std::optional<ui::Entity<app_update::AppUpdate>> app_update;
  std::optional<ui::Entity<driver_logging::DriverLogging>> driver_logging;
  // Kept for the life of the view; dropping it ends the observation of the device model.
  ui::Subscription updater_observer;
  Page page = Page::Device;

  ui::Element render(ui::ViewContext<VehicleInterfaceApp>& cx) const;
};

// The entry's click handler: shows `entry_page` (clicking the shown entry renders it again).
void select_page(VehicleInterfaceApp& app, ui::Context<VehicleInterfaceApp>& cx, Page entry_page);

// One sidebar entry ("nav-device", "nav-j2534-driver", "nav-settings", "nav-about").
ui::Element nav_entry(Page current_page, Page entry_page, std::string label, std::string icon,
                      ui::ViewContext<VehicleInterfaceApp>& cx);

// The shown page only: the others are not built.
ui::Element render_page(const VehicleInterfaceApp& app, ui::ViewContext<VehicleInterfaceApp>& cx);

// What the Settings and About pages show of the device model, and the handlers that change it.
SettingsPageState settings_page_state(const updater::Updater& u);
SettingsPageHandlers settings_page_handlers(const ui::Entity<updater::Updater>& u);
std::optional<AboutDevice> about_device(const updater::Updater& u);

// The sidebar logo of the theme mode; drawn 20.6 × 14 (the picture is 150 × 102).
ui::Element sidebar_logo(bool dark);

// The pictures and icons the sidebar shows (its logo, the entries' icons), for drawing them
// before the window's first render.
ui::Element sidebar_artwork(bool dark);

}  // namespace marrowby_vi_gui
