#include "marrowby_vi_gui/root_view.hpp"

namespace marrowby_vi_gui {
namespace {

using namespace ui;

const char* entry_id(Page p) {
  switch (p) {
    case Page::Device: return "nav-device";
    case Page::J2534Driver: return "nav-j2534-driver";
    case Page::Settings: return "nav-settings";
    case Page::About: return "nav-about";
  }
  return "nav-device";
}

Element page_title(std::string title) { return text(std::move(title)).with_size(TextSize::Title).with_weight(600); }

}  // namespace

void select_page(VehicleInterfaceApp& app, Context<VehicleInterfaceApp>& cx, Page entry_page) {
  app.page = entry_page;
  cx.notify();
}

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

// The pages are filled by the device, driver, settings and about views as they arrive.
Element render_page(const VehicleInterfaceApp& app, ViewContext<VehicleInterfaceApp>&) {
  switch (app.page) {
    case Page::Device:
      return column({page_title("Device")}).with_id("page-device");
    case Page::J2534Driver:
      return column({page_title("J2534 Driver"), text("Logging").with_size(TextSize::Large).with_weight(600)})
          .with_id("page-j2534-driver");
    case Page::Settings:
      return column({page_title("Settings")}).with_id("page-settings");
    case Page::About:
      return column({page_title("About")}).with_id("page-about");
  }
  return column();
}

Element VehicleInterfaceApp::render(ViewContext<VehicleInterfaceApp>& cx) const {
  auto title = row({text("Marrowby Vehicle Interface").with_weight(600)}).with_id("title");
  auto nav = column({nav_entry(page, Page::Device, "Device", "icons/usb.svg", cx),
                     nav_entry(page, Page::J2534Driver, "J2534 Driver", "icons/cable.svg", cx)})
                 .with_id("nav")
                 .with_width(180)
                 .with_spacing(2);
  auto nav_app = column({nav_entry(page, Page::Settings, "Settings", "icons/settings.svg", cx),
                         nav_entry(page, Page::About, "About", "icons/info.svg", cx)})
                     .with_id("nav-app")
                     .with_width(180)
                     .with_spacing(2);
  auto sidebar = column({std::move(title), column().with_id("app-update"), std::move(nav), std::move(nav_app), stretch()})
                     .with_id("sidebar")
                     .with_padding(12)
                     .with_spacing(12);
  auto content = column({render_page(*this, cx), stretch()}).with_id("page").with_scroll().with_fill().with_padding(24);
  return row({std::move(sidebar), std::move(content)}).with_id("app-root").with_spacing(0);
}

}  // namespace marrowby_vi_gui
