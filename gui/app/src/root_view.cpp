/*
 * Builds the main window's element tree: a sidebar with the navigation entries beside a scrolling
 * content area. VehicleInterfaceApp::render lays out both and leaves the content to render_page,
 * which picks it by app.page. A click on an entry goes through select_page, which stores the new
 * page and notifies the context so that the view can follow. Content that comes from the updater
 * has a plainer fallback while there is no updater.
 */
#include "marrowby_vi_gui/root_view.hpp"

#include <marrowby_vi_gui/device/device_label.hpp>
#include <marrowby_vi_gui/driver/driver.hpp>

namespace marrowby_vi_gui {
namespace {

using namespace ui;

constexpr int kNavWidth = 180;
// Applied on both sides, so the sidebar is 180 + 2 * 12 = 204 wide.
constexpr int kSidebarPadding = 12;

struct NavItem {
  Page page;
  const char* label;
  const char* icon;
};

// The sidebar's entries: the first two in "nav", the others in "nav-app".
constexpr NavItem kNavItems[] = {{Page::Device, "Device", "icons/usb.svg"},
                                 {Page::J2534Driver, "J2534 Driver", "icons/cable.svg"},
                                 {Page::Settings, "Settings", "icons/settings.svg"},
                                 {Page::About, "About", "icons/info.svg"}};

const char* entry_id(Page p) {
  switch (p) {
    case Page::Device: return "nav-device";
    case Page::J2534Driver: return "nav-j2534-driver";
    case Page::Settings: return "nav-settings";
    case Page::About: return "nav-about";
  }
  // A value with no case above shares the Device id.
  return "nav-device";
}

Element page_title(std::string title) { return text(std::move(title)).with_size(TextSize::Title).with_weight(600); }

Element section_title(std::string title) { return text(std::move(title)).with_size(TextSize::Large).with_weight(600); }

}  // namespace

// Notifies without comparing, so choosing the current page again also asks for an update.
void select_page(VehicleInterfaceApp& app, Context<VehicleInterfaceApp>& cx, Page entry_page) {
  app.page = entry_page;
  cx.notify();
}

// The listener captures just the page value; the app it changes is handed in at click time, so
// nothing from this render has to stay alive.
Element nav_entry(Page current_page, Page entry_page, std::string label, std::string icon,
                  ViewContext<VehicleInterfaceApp>& cx) {
  auto click = cx.listener([entry_page](VehicleInterfaceApp& app, Context<VehicleInterfaceApp>& c) {
    select_page(app, c, entry_page);
  });
  return button(entry_id(entry_page), std::move(label), std::move(click))
      .with_style(ButtonStyle::Nav)
      .with_icon(std::move(icon))
      .with_selected(current_page == entry_page);
}

SettingsPageState settings_page_state(const updater::Updater& u) {
  SettingsPageState s;
  s.channel = u.settings.channel;
  // The live flag wins when there is one; the stored setting is the fallback.
  s.usage_data = u.usage_data ? u.usage_data->load() : u.settings.telemetry;
  // Either this updater is busy or all_devices reports a nonzero count. Both the pointer and its
  // callback may be empty, so each is tested before the call.
  s.update_running = updater::is_busy_status(u.status) ||
                     (u.all_devices && u.all_devices->updates_running && u.all_devices->updates_running() != 0);
  return s;
}

// The handlers hold a weak reference, so a rendered page does not keep the updater alive. The
// radio index goes through unchanged, which ties it to the option order in render_settings_page.
SettingsPageHandlers settings_page_handlers(const Entity<updater::Updater>& u) {
  auto weak = u.downgrade();
  return {[weak](int index) {
            weak.update([index](updater::Updater& up, updater::Updater::Cx& cx) { up.on_update_channel_changed(index, cx); });
          },
          [weak](bool on) {
            weak.update([on](updater::Updater& up, updater::Updater::Cx& cx) { up.on_usage_data_changed(on, cx); });
          }};
}

// Empty when no device is connected.
std::optional<AboutDevice> about_device(const updater::Updater& u) {
  const auto* c = u.connected();
  if (!c) return std::nullopt;
  return AboutDevice{c->firmware.version, c->firmware.hardware_revision, device::device_label(c->usb)};
}

Element sidebar_logo(bool dark) { return image(dark ? "images/logo-dark.png" : "images/logo-light.png", 21, 14); }

// A still picture of the sidebar: the buttons get neither a click handler nor a selected state.
Element sidebar_artwork(bool dark) {
  auto art = column({sidebar_logo(dark)});
  for (const auto& item : kNavItems) art.children.push_back(button(entry_id(item.page), item.label).with_icon(item.icon));
  return art;
}

Element render_page(const VehicleInterfaceApp& app, ViewContext<VehicleInterfaceApp>& cx) {
  switch (app.page) {
    case Page::Device:
      if (app.updater) return cx.render_view(*app.updater);
      return column({page_title("Device")}).with_id("page-device");
    case Page::J2534Driver: {
      auto driver = column({page_title("J2534 Driver")}).with_id("driver-section").with_spacing(12);
      // The updater can exist before its driver does; until both are there the section shows just
      // its title.
      if (app.updater && app.updater->read().driver) driver.children.push_back(cx.render_view(*app.updater->read().driver));
      auto logging = column({section_title("Logging")}).with_id("driver-logging-section").with_spacing(12);
      if (app.driver_logging) logging.children.push_back(cx.render_view(*app.driver_logging));
      return column({std::move(driver), std::move(logging)}).with_id("page-j2534-driver").with_spacing(24);
    }
    case Page::Settings:
      // Without an updater the page is still drawn, from a default state and empty handlers.
      if (!app.updater) return render_settings_page(SettingsPageState{}, {});
      return render_settings_page(settings_page_state(app.updater->read()), settings_page_handlers(*app.updater));
    case Page::About:
      return render_about_page(app.updater ? about_device(app.updater->read()) : std::nullopt, cx.dark(),
                               support_email());
  }
  return column();
}

Element VehicleInterfaceApp::render(ViewContext<VehicleInterfaceApp>& cx) const {
  // The title wraps: the sidebar keeps the entries' width whatever the font.
  auto title = row({sidebar_logo(cx.dark()), text("Marrowby Vehicle Interface").with_weight(600).with_wrap().with_fill()})
                   .with_id("title")
                   .with_spacing(8);
  // The empty column keeps the notice's place and id in the sidebar when there is no app update.
  auto notice = app_update ? cx.render_view(*app_update) : column().with_id("app-update-notice");
  auto entry = [&](const NavItem& item) { return nav_entry(page, item.page, item.label, item.icon, cx); };
  // The indexes depend on the order of kNavItems: 0 and 1 here, 2 and 3 below. A fifth entry would
  // show up in sidebar_artwork's loop by itself but has to be placed here by hand.
  auto nav = column({entry(kNavItems[0]), entry(kNavItems[1])}).with_id("nav").with_width(kNavWidth).with_spacing(2);
  auto nav_app =
      column({entry(kNavItems[2]), entry(kNavItems[3])}).with_id("nav-app").with_width(kNavWidth).with_spacing(2);
  auto sidebar = column({std::move(title), std::move(notice), std::move(nav), std::move(nav_app), stretch()})
                     .with_id("sidebar")
                     .with_width(kNavWidth + 2 * kSidebarPadding)
                     .with_padding(kSidebarPadding)
                     .with_spacing(12);
  auto content = column({render_page(*this, cx), stretch()}).with_id("page").with_scroll().with_fill().with_padding(24);
  return row({std::move(sidebar), std::move(content)}).with_id("app-root").with_spacing(0);
}

}  // namespace marrowby_vi_gui
