/*
 * Renders the settings page, the about page and the root view into element trees and checks those
 * trees by id, text and state. The two pages are built straight from the values and callbacks
 * passed in, so their tests need no app or window. The root view is an entity inside a window: a
 * click changes the entity, and the result shows only in a tree rendered afterwards. Element
 * pointers point into the tree that was searched, so a tree is kept in a local for as long as they
 * are used.
 */
#include "marrowby_vi_gui/about_page.hpp"
#include "marrowby_vi_gui/root_view.hpp"
#include "marrowby_vi_gui/settings_page.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_gui {
namespace {

using namespace ui;

TEST(SettingsPage, TheChannelItsDescriptionAndTheLockWhileUpdating) {
  struct Case {
    UpdateChannel channel;
    bool running;
    std::string description;
  };
  const Case cases[] = {
      {UpdateChannel::Stable, false, "Tested releases. Recommended for most people."},
      {UpdateChannel::Beta, false, "Upcoming releases, before they reach Stable."},
      {UpdateChannel::Nightly, true, "The latest builds, for testing. Expect rough edges."},
  };
  for (const auto& c : cases) {
    // The callbacks stay empty because this test only reads the page. The Nightly case alone
    // passes true for running, so it alone expects a disabled radio.
    auto page = render_settings_page({c.channel, true, c.running}, {});
    const Element* radio = find_by_id(page, "update-channel");
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->options(), (std::vector<std::string>{"Stable", "Beta", "Nightly"}));
    // The enum's values must follow the order of the options: Beta is 1 and has to select the
    // second entry.
    EXPECT_EQ(radio->selected_index(), static_cast<int>(c.channel));
    EXPECT_EQ(radio->enabled, !c.running);
    const Element* description = find_by_id(page, "update-channel-description");
    EXPECT_EQ(description->text, c.description);
    EXPECT_EQ(description->color, ColorRole::Muted);
  }
}

TEST(SettingsPage, TheSwitchShowsTheFlagAndReportsClicks) {
  // Neither start value can come from a click: -1 is no option's index, and the empty optional
  // tells "not called" from "called with false".
  int channel = -1;
  std::optional<bool> usage;
  auto page = render_settings_page({UpdateChannel::Stable, false, false},
                                   {[&](int i) { channel = i; }, [&](bool on) { usage = on; }});
  const Element* sw = find_by_id(page, "telemetry");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->text, "Send usage data");
  EXPECT_FALSE(sw->selected);
  sw->on_toggle(true);
  EXPECT_EQ(usage, true);
  // The index is passed on as it is, so 2 stands for Nightly.
  find_by_id(page, "update-channel")->on_select(2);
  EXPECT_EQ(channel, 2);
  EXPECT_TRUE(contains_text(page, "Firmware Updates"));
  EXPECT_TRUE(contains_text(page, "Usage Data"));
  EXPECT_TRUE(contains_text(page, "Update channel"));
}

TEST(AboutPage, TheDeviceFactsOrNotConnected) {
  auto page = render_about_page(AboutDevice{"1.4.2", 3, "1a2b3c4d"}, false, "help@example.com");
  EXPECT_EQ(find_by_id(page, "about-version")->text, "0.5.1");
  EXPECT_TRUE(contains_text(page, "Marrowby Vehicle Interface"));
  EXPECT_TRUE(contains_text(*find_by_id(page, "about-firmware"), "1.4.2"));
  EXPECT_TRUE(contains_text(*find_by_id(page, "about-hardware"), "Revision 3"));
  EXPECT_TRUE(contains_text(*find_by_id(page, "about-id"), "1a2b3c4d"));
  EXPECT_EQ(find_by_id(page, "support-email")->text, "help@example.com");
  EXPECT_EQ(find_by_id(page, "about-not-connected"), nullptr);

  // A missing revision must leave the hardware row in place with a text of its own, and the id row
  // shows whatever text the device gives.
  auto port = render_about_page(AboutDevice{"1.4.2", std::nullopt, "Port 1-2.3"}, true, "help@example.com");
  EXPECT_TRUE(contains_text(*find_by_id(port, "about-hardware"), "Unknown"));
  EXPECT_TRUE(contains_text(*find_by_id(port, "about-id"), "Port 1-2.3"));

  auto none = render_about_page(std::nullopt, false, "help@example.com");
  const Element* group = find_by_id(none, "about-device");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->text, "Device");
  // Stops here on a wrong count, since the next check indexes the first child. Without a device
  // the group keeps its heading but has no fact rows.
  ASSERT_EQ(group->children.size(), 1u);
  EXPECT_EQ(group->children[0].text, "Not connected");
  EXPECT_EQ(support_email(), "support@example.com");
}

TEST(AboutPage, HardwareRevisionsInDecimal) {
  // Zero is a real revision and must not be taken for a missing one; 255 would show a switch to
  // hexadecimal.
  EXPECT_EQ(hardware_text(0), "Revision 0");
  EXPECT_EQ(hardware_text(255), "Revision 255");
  EXPECT_EQ(hardware_text(std::nullopt), "Unknown");
}

// Searches depth first, starting with the element itself, and returns the first image or null. The
// pointer is into the given tree and is valid only while that tree lives.
const Element* image_in(const Element& e) {
  if (e.kind == Kind::Image) return &e;
  for (const auto& c : e.children) {
    if (auto* f = image_in(c)) return f;
  }
  return nullptr;
}

TEST(RootView, ExactlyOneEntryIsSelectedAndTheLogoFollowsTheMode) {
  QueueUiLoop loop;
  App app(loop);
  Window window(app);
  auto root = app.new_entity(VehicleInterfaceApp{});
  window.set_root(root);
  const std::pair<Page, const char*> pages[] = {{Page::Device, "nav-device"},
                                                 {Page::J2534Driver, "nav-j2534-driver"},
                                                 {Page::Settings, "nav-settings"},
                                                 {Page::About, "nav-about"}};
  for (const auto& [page, id] : pages) {
    find_by_id(window.render_root(), id)->on_click();
    // Rendered again because the tree that was clicked still shows the state before the click.
    auto tree = window.render_root();
    EXPECT_EQ(root.read().page, page);
    // Checks all four entries after each click, so an earlier entry that stays selected fails too.
    for (const auto& [other, other_id] : pages) EXPECT_EQ(find_by_id(tree, other_id)->selected, other == page) << id;
  }
  // Clicking the shown entry keeps the page.
  find_by_id(window.render_root(), "nav-about")->on_click();
  EXPECT_EQ(root.read().page, Page::About);

  auto tree = window.render_root();
  const Element* sidebar = find_by_id(tree, "sidebar");
  ASSERT_NE(sidebar, nullptr);
  // The title row, the notice's place, then the two groups.
  EXPECT_EQ(sidebar->children[0].id, "title");
  EXPECT_EQ(sidebar->children[1].id, "app-update-notice");
  EXPECT_EQ(sidebar->children[2].id, "nav");
  EXPECT_EQ(sidebar->children[3].id, "nav-app");
  EXPECT_EQ(find_by_id(tree, "nav")->width, 180);
  EXPECT_EQ(image_in(sidebar->children[0])->icon(), "images/logo-light.png");
  window.set_dark(true);
  // The tree from before the switch keeps the light logo, so a new one is rendered and read within
  // this one expression.
  EXPECT_EQ(image_in(find_by_id(window.render_root(), "sidebar")->children[0])->icon(), "images/logo-dark.png");
  const Element* content = find_by_id(tree, "page");
  EXPECT_TRUE(content->scroll);
  EXPECT_TRUE(content->fill);
  EXPECT_NE(find_by_id(*content, "page-about"), nullptr);
  EXPECT_EQ(find_by_id(*content, "page-settings"), nullptr);  // hidden pages are not built
}

}  // namespace
}  // namespace marrowby_vi_gui
