// The Network form and the Storage group as data: what each state shows, the inputs that keep
// typing across renders, the show/hide of a password, and busy disabling everything.
#include "marrowby_vi_gui/device/network_form.hpp"
#include "marrowby_vi_gui/device/storage_group.hpp"

#include "storage_shape.hpp"

#include <gtest/gtest.h>

namespace {

using namespace marrowby_vi_gui;
using namespace marrowby_vi_gui::device;

NetworkSettings record() {
  NetworkSettings s;
  s.code = {'7', 'K', '2', 'Q'};
  s.name = "MVI-7K2Q";
  s.name_is_default = true;
  s.ap_password = "marrowby-7k2q";
  s.wifi_mode = WifiMode::AccessPoint;
  s.network_password = "orphan";  // no network name: not shown
  s.wifi_state = WifiState::AccessPoint;
  return s;
}

struct Form : ::testing::Test {
  ui::QueueUiLoop loop;
  ui::App app{loop};
  NetworkEditor editor;
  bool busy = false;
  ui::Element render() { return render_network_form(editor, busy, app, {}); }
  const ui::Element* find(const ui::Element& tree, std::string_view id) { return ui::find_by_id(tree, id); }
};

TEST_F(Form, WithoutARecordItShowsTheReadOrTheError) {
  auto tree = render();
  EXPECT_EQ(tree.id, "network");
  EXPECT_EQ(tree.text, "Network");
  EXPECT_EQ(find(tree, "network-reading")->kind, ui::Kind::BusyLine);
  EXPECT_EQ(find(tree, "network-reading")->text, "Reading the network settings...");
  editor.message = "The device doesn't support this request";
  tree = render();
  EXPECT_EQ(find(tree, "network-message")->text, "\u2717 The device doesn't support this request");
  EXPECT_EQ(find(tree, "network-message")->color, ui::ColorRole::Danger);
  EXPECT_FALSE(find(tree, "network-save"));
  EXPECT_FALSE(find(tree, "wifi-mode"));
}

struct StateCase {
  const char* what;
  std::function<void(NetworkEditor&, bool&)> set;
  std::vector<std::string> shown;
  std::vector<std::string> hidden;  // ids
};

TEST_F(Form, EachStateShowsItsParts) {
  const StateCase cases[] = {
      {"a record", [](NetworkEditor&, bool&) {},
       {"Code", "7K2Q", "Name (default)", "Access point password", "Wi-Fi", "Wi-Fi now", "Running its access point", "Save",
        "Reset to Defaults"},
       {"network-network-name", "network-restart", "network-message", "network-saved"}},
      {"join chosen before saving", [](NetworkEditor& e, bool&) { e.chosen_mode = WifiMode::Station; },
       {"Network", "Network password",
        "If it can't join the network within 30 seconds, it runs its own access point as well, and keeps trying."},
       {}},
      {"saved with a message",
       [](NetworkEditor& e, bool&) {
         e.network_saved = true;
         e.message = "Nothing to save: nothing was changed.";
       },
       {"Saved. The device goes by these from its next start.", "Restart Now", "\u2717 Nothing to save: nothing was changed."},
       {}},
  };
  for (const auto& c : cases) {
    editor = NetworkEditor{};
    editor.settings = record();
    busy = false;
    c.set(editor, busy);
    auto tree = render();
    for (const auto& t : c.shown) EXPECT_TRUE(ui::contains_text(tree, t)) << c.what << ": " << t;
    for (const auto& id : c.hidden) EXPECT_FALSE(find(tree, id)) << c.what << ": " << id;
  }
}

TEST_F(Form, TheInputsStartFromTheRecordAndKeepTypingUntilANewRecord) {
  editor.settings = record();
  auto tree = render();
  ASSERT_TRUE(editor.inputs.made());
  EXPECT_EQ(editor.inputs.name->read().text, "MVI-7K2Q");
  EXPECT_EQ(editor.inputs.name->read().placeholder, "Its name");
  EXPECT_EQ(editor.inputs.ap_password->read().text, "marrowby-7k2q");
  EXPECT_TRUE(editor.inputs.ap_password->read().masked);
  EXPECT_FALSE(editor.inputs.name->read().masked);
  EXPECT_EQ(editor.inputs.network_password->read().text, "");  // no network name
  EXPECT_EQ(editor.inputs.network_password->read().placeholder, "None for an open network");
  EXPECT_EQ(find(tree, "wifi-mode")->selected_index(), 0);
  EXPECT_EQ(find(tree, "wifi-mode")->options(),
            (std::vector<std::string>{"Run its own access point", "Join a network"}));

  editor.inputs.name->update([](ui::TextInputState& s, ui::Context<ui::TextInputState>&) { s.text = "Typed"; });
  const auto first = *editor.inputs.name;
  render();
  render();
  EXPECT_TRUE(editor.inputs.name->same_as(first));
  EXPECT_EQ(editor.inputs.name->read().text, "Typed");

  auto next = record();
  next.name = "Garage";
  next.wifi_mode = WifiMode::Station;
  store_network_settings(editor, next, true);
  tree = render();
  EXPECT_FALSE(editor.inputs.name->same_as(first));
  EXPECT_EQ(editor.inputs.name->read().text, "Garage");
  EXPECT_EQ(editor.inputs.generation, editor.generation);
  EXPECT_EQ(find(tree, "wifi-mode")->selected_index(), 1);
}

TEST_F(Form, APasswordShowsAndHides) {
  editor.settings = record();
  render();
  const auto& input = *editor.inputs.ap_password;
  EXPECT_FALSE(input.read().revealed);
  toggle_reveal(input);
  EXPECT_TRUE(input.read().revealed);
  toggle_reveal(input);
  EXPECT_FALSE(input.read().revealed);
  toggle_reveal(*editor.inputs.name);  // not masked: nothing to show
  EXPECT_FALSE(editor.inputs.name->read().revealed);
}

TEST_F(Form, BusyDisablesEveryInputAndButton) {
  editor.settings = record();
  editor.chosen_mode = WifiMode::Station;
  editor.network_saved = true;
  for (bool b : {false, true}) {
    busy = b;
    auto tree = render();
    for (auto id : {"network-name", "network-ap-password", "network-network-name", "network-network-password", "wifi-mode",
                    "network-save", "network-reset", "network-restart"}) {
      ASSERT_TRUE(find(tree, id)) << id;
      EXPECT_EQ(find(tree, id)->enabled, !b) << id;
    }
  }
}

TEST(NetworkGroupShown, OnlyForTheConnectedDeviceWhoseSettingsTheyAre) {
  NetworkEditor e;
  const auto a = DeviceKey::location("1-1");
  e.device = a;
  EXPECT_TRUE(network_group_shown(e, a, true, false));
  EXPECT_FALSE(network_group_shown(e, a, false, false));
  EXPECT_FALSE(network_group_shown(e, a, true, true));
  EXPECT_FALSE(network_group_shown(e, DeviceKey::location("1-2"), true, false));
  e.device.reset();
  EXPECT_TRUE(network_group_shown(e, std::nullopt, true, false));
}

// ---- Storage

TEST(StorageUsage, RoundsHalfUpWithoutOverflow) {
  EXPECT_EQ(storage_usage_text(3, 1572864, 4194304), "3 files \u00b7 2 MiB free of 4 MiB");
  // The word follows the count.
  EXPECT_EQ(storage_usage_text(1, 0, 0), "1 file \u00b7 0 MiB free of 0 MiB");
  EXPECT_EQ(storage_usage_text(0, 0, 0), "0 files \u00b7 0 MiB free of 0 MiB");
  struct Case {
    std::uint64_t bytes, mib;
  };
  const Case cases[] = {{0, 0},
                        {(1u << 19) - 1, 0},
                        {1u << 19, 1},
                        {(3ull << 19), 2},
                        {(5ull << 19) - 1, 2},
                        {UINT64_MAX, (UINT64_MAX >> 20) + 1},
                        {UINT64_MAX - (1u << 19) + 1, (UINT64_MAX >> 20) + 1},
                        {UINT64_MAX - (1u << 19), UINT64_MAX >> 20}};
  for (const auto& c : cases) EXPECT_EQ(mib_rounded(c.bytes), c.mib) << c.bytes;
}

using device_test::Storage;
using device_test::usage;

TEST(StorageGroup, EachStateHasItsLineAndButtonStyle) {
  struct Case {
    Storage storage;
    const char* text;
    ui::ColorRole color;
    ui::ButtonStyle style;
  };
  const Case cases[] = {
      {usage(3, 1572864, 4194304), "3 files \u00b7 2 MiB free of 4 MiB", ui::ColorRole::Muted, BUTTON_STYLE_B},
      {Storage{Storage::NoStore{}},
       "The vehicle interface's storage can't be read, so it can't keep tunes or logs. Erasing it formats it again, which "
       "usually fixes this.",
       ui::ColorRole::Danger, BUTTON_STYLE_C},
      {Storage{Storage::Failed{"No response from the device within 30s"}},
       "\u2717 Couldn't read the storage: No response from the device within 30s", ui::ColorRole::Danger, BUTTON_STYLE_C},
  };
  for (const auto& c : cases) {
    for (bool busy : {false, true}) {
      auto group = render_storage_group(c.storage, busy, [] {});
      ASSERT_TRUE(group);
      EXPECT_EQ(group->text, "Storage");
      const auto* line = ui::find_by_id(*group, "storage-status");
      EXPECT_EQ(line->text, c.text);
      EXPECT_EQ(line->color, c.color);
      const auto* erase = ui::find_by_id(*group, "erase-storage");
      EXPECT_EQ(erase->text, "Erase Storage\u2026");
      EXPECT_EQ(erase->tooltip, "Erase everything on the vehicle interface's storage");
      EXPECT_EQ(erase->style(), c.style);
      EXPECT_EQ(erase->enabled, !busy);
    }
  }
  EXPECT_FALSE(render_storage_group(Storage{Storage::Unavailable{}}, false, [] {}));
}

}  // namespace
