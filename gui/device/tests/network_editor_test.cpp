// The editor's plain steps: what a Save sends, the Wi-Fi state in words, the trimming of
// inputs, and what a request for another device forgets.
#include "marrowby_vi_gui/device/network_editor.hpp"

#include <gtest/gtest.h>

namespace {

using namespace marrowby_vi_gui;
using namespace marrowby_vi_gui::device;
using marrowby_vi_client::protocol::system::FieldChange;

NetworkSettings stored() {
  NetworkSettings s;
  s.code = {'7', 'K', '2', 'Q'};
  s.name = "Bench";
  s.ap_password = "marrowby-7k2q";
  s.wifi_mode = WifiMode::Station;
  s.network = "Home";
  s.network_password = "home-secret";
  s.wifi_state = WifiState::Joined;
  s.address = std::array<std::uint8_t, 4>{192, 168, 4, 2};
  return s;
}

ui::TextInputState typed(std::string text) {
  ui::TextInputState s;
  s.text = std::move(text);
  return s;
}

struct Inputs {
  std::string name = "Bench", ap = "marrowby-7k2q", network = "Home", password = "home-secret";
  std::optional<WifiMode> mode = std::nullopt;
};

std::string describe(const std::optional<SavePlan>& plan) {
  if (!plan) return "none";
  if (std::holds_alternative<NothingToSave>(*plan)) return "nothing";
  const auto& c = std::get<NetworkChange>(*plan);
  std::string out;
  auto field = [&](const char* what, const FieldChange& f) {
    if (auto* set = std::get_if<FieldChange::Set>(&f.value)) out += std::string(what) + "=[" + set->text + "] ";
  };
  field("name", c.name);
  field("ap", c.ap_password);
  if (c.join) out += "join=[" + c.join->network_name + "|" + c.join->network_password.value_or("<open>") + "] ";
  if (c.wifi_mode) out += *c.wifi_mode == WifiMode::Station ? "mode=Station " : "mode=AccessPoint ";
  return out;
}

struct SaveCase {
  const char* what;
  Inputs in;
  const char* plan;
};

class SavePlanTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavePlanTest, SendsWhatDiffers) {
  ui::QueueUiLoop loop;
  ui::App app(loop);
  NetworkEditor e;
  e.settings = stored();
  const auto& c = GetParam();
  e.chosen_mode = c.in.mode;
  e.inputs.name = app.new_entity(typed(c.in.name));
  e.inputs.ap_password = app.new_entity(typed(c.in.ap));
  e.inputs.network_name = app.new_entity(typed(c.in.network));
  e.inputs.network_password = app.new_entity(typed(c.in.password));
  EXPECT_EQ(describe(plan_network_save(e)), c.plan) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavePlanTest,
    ::testing::Values(
        SaveCase{"all as stored", {}, "nothing"},
        SaveCase{"names trimmed of white space", {.name = " Bench\u00a0", .network = "\tHome\u3000"}, "nothing"},
        SaveCase{"an emptied name keeps the name", {.name = "   "}, "nothing"},
        SaveCase{"a new name, trimmed", {.name = "  Garage "}, "name=[Garage] "},
        SaveCase{"a password is never trimmed", {.ap = " spaced pass "}, "ap=[ spaced pass ] "},
        SaveCase{"an emptied access point password keeps it", {.ap = ""}, "nothing"},
        SaveCase{"only the network password", {.password = "new-secret"}, "join=[Home|new-secret] "},
        SaveCase{"the network password emptied", {.password = ""}, "join=[Home|<open>] "},
        SaveCase{"a password that differs only by a space", {.password = "home-secret "}, "join=[Home|home-secret ] "},
        SaveCase{"own access point: no join part", {.network = "Other", .mode = WifiMode::AccessPoint}, "mode=AccessPoint "},
        SaveCase{"join with an empty network: no join part", {.network = "", .mode = WifiMode::Station}, "nothing"},
        SaveCase{"another network", {.network = "Shop"}, "join=[Shop|home-secret] "}));

TEST(SavePlan, NeedsSettingsAndInputs) {
  NetworkEditor e;
  EXPECT_FALSE(plan_network_save(e));
  e.settings = stored();
  EXPECT_FALSE(plan_network_save(e));
}

TEST(SavePlan, ChoosingJoinOnAnAccessPointSendsTheModeAndTheNetwork) {
  ui::QueueUiLoop loop;
  ui::App app(loop);
  NetworkEditor e;
  auto s = stored();
  s.wifi_mode = WifiMode::AccessPoint;
  s.network.reset();
  s.network_password.reset();
  e.settings = s;
  e.chosen_mode = WifiMode::Station;
  e.inputs.name = app.new_entity(typed("Bench"));
  e.inputs.ap_password = app.new_entity(typed("marrowby-7k2q"));
  e.inputs.network_name = app.new_entity(typed("Shop"));
  e.inputs.network_password = app.new_entity(typed(""));
  EXPECT_EQ(describe(plan_network_save(e)), "join=[Shop|<open>] mode=Station ");
}

TEST(NetworkModeLabel, TellsTheWifiStateInWords) {
  auto s = stored();
  EXPECT_EQ(network_mode_label(s), "On Home at 192.168.4.2");
  s.address.reset();
  EXPECT_EQ(network_mode_label(s), "On Home");
  s.network.reset();
  s.address = std::array<std::uint8_t, 4>{10, 0, 0, 7};
  EXPECT_EQ(network_mode_label(s), "On the network at 10.0.0.7");
  s.network = "Home";
  s.wifi_state = WifiState::Joining;
  EXPECT_EQ(network_mode_label(s), "Joining Home");
  s.wifi_state = WifiState::FellBack;
  EXPECT_EQ(network_mode_label(s), "Couldn't join Home, so running its access point too");
  s.wifi_state = WifiState::AccessPoint;
  EXPECT_EQ(network_mode_label(s), "Running its access point");
  s.wifi_state = WifiState::Off;
  EXPECT_EQ(network_mode_label(s), "Off");
  s.wifi_state = static_cast<WifiState>(9);
  EXPECT_EQ(network_mode_label(s), "Off");
}

TEST(TrimWhiteSpace, CutsTheUnicodeWhiteSpaceSetFromBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"  a b  ", "a b"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"caf\u00e9 ", "caf\u00e9"},
      {std::string("\xff "), "\xff"},  // a malformed byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(BeginNetworkRequest, AnotherDeviceForgetsTheSettingsTheSavedFlagAndTheInputs) {
  ui::QueueUiLoop loop;
  ui::App app(loop);
  const auto a = DeviceKey::location("1-1");
  const auto b = DeviceKey::location("1-2");
  NetworkEditor e;
  e.device = a;
  e.settings = stored();
  e.network_saved = true;
  e.chosen_mode = WifiMode::AccessPoint;
  e.message = "old";
  auto secret = app.new_entity(typed("typed secret"));
  e.inputs.ap_password = secret;
  e.inputs.name = app.new_entity(typed("Bench"));
  begin_network_request(e, a);
  EXPECT_TRUE(e.settings && e.network_saved && e.inputs.made());
  EXPECT_FALSE(e.message);
  begin_network_request(e, b);
  EXPECT_EQ(e.device, b);
  EXPECT_FALSE(e.settings);
  EXPECT_FALSE(e.network_saved);
  EXPECT_FALSE(e.chosen_mode);
  EXPECT_FALSE(e.inputs.made());
  EXPECT_EQ(secret.read().text, "");  // what was typed for A is overwritten
}

}  // namespace
