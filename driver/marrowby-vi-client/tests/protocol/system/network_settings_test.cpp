#include "marrowby_vi_client/protocol/system/network_settings.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace marrowby_vi_client::protocol::system {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record as the device lays it out.
struct Record {
  Bytes b = Bytes(NETWORK_RECORD_SIZE, 0);
  Record() { std::memcpy(b.data(), "7K2Q", 4); }
  Record& code(const char* c) {
    std::memcpy(b.data(), c, 4);
    return *this;
  }
  Record& text(std::size_t length_at, std::uint8_t length, std::string_view bytes) {
    b[length_at] = length;
    std::memcpy(b.data() + length_at + 1, bytes.data(), bytes.size());
    return *this;
  }
  Record& name(std::uint8_t length, std::string_view bytes) { return text(4, length, bytes); }
  Record& ap_password(std::uint8_t length, std::string_view bytes) { return text(35, length, bytes); }
  Record& network(std::uint8_t length, std::string_view bytes) { return text(101, length, bytes); }
  Record& network_password(std::uint8_t length, std::string_view bytes) { return text(134, length, bytes); }
  Record& set(std::size_t at, std::uint8_t v) {
    b[at] = v;
    return *this;
  }
};

TEST(NetworkRecord, CodeCharactersMustBeCrockfordBase32) {
  EXPECT_FALSE(decode_network_record(Record().code("0o1l").b));
  for (const char* bad : {"ABCI", "ABCL", "ABCO", "ABCU", "abci", "AB-C", "AB\0C"}) {
    EXPECT_FALSE(decode_network_record(Record().code(bad).b)) << bad;
  }
  auto s = decode_network_record(Record().code("0a1z").b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code_text(), "0A1Z");
}

TEST(NetworkRecord, ShortRecordIsInvalid) {
  Bytes shortened = Record().b;
  shortened.pop_back();
  EXPECT_FALSE(decode_network_record(shortened));
  EXPECT_FALSE(decode_network_record(Bytes{}));
}

TEST(NetworkRecord, LengthsAndTextRules) {
  const std::string n29(29, 'n'), p63(63, 'p'), s32(32, 's');
  struct Case {
    const char* what;
    Record record;
    std::string name;
    std::optional<std::string> ap_password, network, network_password;
  };
  const Case cases[] = {
      {"name of 29", Record().name(29, n29), n29, {}, {}, {}},
      {"name length 30", Record().name(30, n29), "", {}, {}, {}},
      {"name not UTF-8", Record().name(2, "\xC3\x28"), "", {}, {}, {}},
      {"name UTF-8", Record().name(3, "\xC3\xA9x"), "\xC3\xA9x", {}, {}, {}},
      {"ap password 0", Record().ap_password(0, "secret12"), "", {}, {}, {}},
      {"ap password 63", Record().ap_password(63, p63), "", p63, {}, {}},
      {"ap password 64", Record().ap_password(64, p63), "", {}, {}, {}},
      {"ap password overlong UTF-8", Record().ap_password(2, "\xC0\x80"), "", {}, {}, {}},
      {"network 32 with password 8", Record().network(32, s32).network_password(8, "abcdefgh"), "", {}, s32, std::string("abcdefgh")},
      {"network 0 hides its password", Record().network(0, "").network_password(8, "abcdefgh"), "", {}, {}, {}},
      {"network 33", Record().network(33, s32).network_password(8, "abcdefgh"), "", {}, {}, {}},
      {"network password 64", Record().network(4, "home").network_password(64, p63), "", {}, std::string("home"), {}},
  };
  for (const auto& c : cases) {
    auto s = decode_network_record(c.record.b);
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->name, c.name) << c.what;
    EXPECT_EQ(s->ap_password, c.ap_password) << c.what;
    EXPECT_EQ(s->network, c.network) << c.what;
    EXPECT_EQ(s->network_password, c.network_password) << c.what;
  }
}

TEST(NetworkRecord, SwitchesModeStateAndAddress) {
  auto joined = decode_network_record(Record().set(34, 1).set(99, 7).set(100, 1).set(198, 3).set(199, 192).set(200, 168).set(201, 4).set(202, 1).b);
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->name_is_default);
  EXPECT_TRUE(joined->ap_password_is_default);
  EXPECT_EQ(joined->wifi_mode, WifiMode::Station);
  EXPECT_EQ(joined->wifi_state, WifiState::Joined);
  EXPECT_EQ(joined->address, (std::array<std::uint8_t, 4>{192, 168, 4, 1}));

  auto joining = decode_network_record(Record().set(198, 2).set(199, 192).set(200, 168).set(201, 4).set(202, 1).b);
  ASSERT_TRUE(joining);
  EXPECT_FALSE(joining->name_is_default);
  EXPECT_EQ(joining->wifi_state, WifiState::Joining);
  EXPECT_FALSE(joining->address);

  // Bytes outside the known values pass through.
  auto odd = decode_network_record(Record().set(100, 9).set(198, 77).b);
  ASSERT_TRUE(odd);
  EXPECT_EQ(static_cast<int>(odd->wifi_mode), 9);
  EXPECT_EQ(wifi_state_name(odd->wifi_state), "Unknown(77)");
}

// ---- the change and its value rules

NetworkChange name_change(std::string name) {
  NetworkChange c;
  c.name = FieldChange{FieldChange::Set{std::move(name)}};
  return c;
}
NetworkChange ap_change(std::string password) {
  NetworkChange c;
  c.ap_password = FieldChange{FieldChange::Set{std::move(password)}};
  return c;
}
NetworkChange join_change(std::string ssid, std::optional<std::string> password) {
  NetworkChange c;
  c.join = NetworkJoin{std::move(ssid), std::move(password)};
  return c;
}

std::string refusal_text(const NetworkChangeRefusal& r) {
  return std::visit([](const auto& e) { return e.message(); }, r);
}

TEST(NetworkChangeRules, RefusalsAsATable) {
  NetworkChange both_bad = name_change("");
  both_bad.ap_password = FieldChange{FieldChange::Set{"short"}};
  const std::pair<NetworkChange, const char*> cases[] = {
      {name_change(""), "The name is empty"},
      {name_change(std::string(30, 'n')), "The name is 30 bytes, and a board's name is at most 29"},
      {name_change("tab\there"), "The name has a character that isn't printable ASCII"},
      {name_change(std::string(40, '\x7F')), "The name has a character that isn't printable ASCII"},
      {ap_change("1234567"), "The password is 7 characters, and Wi-Fi needs at least 8"},
      {ap_change(std::string(64, 'p')), "The password is 64 characters, and Wi-Fi takes at most 63"},
      {ap_change("pass\x01word"), "The password has a character that isn't printable ASCII, as Wi-Fi needs"},
      {join_change("", std::nullopt), "The network's name is empty"},
      {join_change(std::string(33, 's'), std::nullopt), "The network's name is 33 bytes, and Wi-Fi takes at most 32"},
      {join_change("home", std::string("short")), "The password is 5 characters, and Wi-Fi needs at least 8"},
      {join_change("home", std::string("caf\xC3\xA9 wifi")), "The password has a character that isn't printable ASCII, as Wi-Fi needs"},
      {both_bad, "The name is empty"},
  };
  for (const auto& [change, text] : cases) {
    auto built = build_network_change(change);
    ASSERT_FALSE(built) << text;
    EXPECT_EQ(refusal_text(built.error()), text);
  }
}

TEST(NetworkChangeRules, RefusalKindsAndLogForms) {
  auto e = build_network_change(name_change(std::string(30, 'n'))).error();
  ASSERT_TRUE(std::holds_alternative<NetworkNameError>(e));
  EXPECT_EQ(std::get<NetworkNameError>(e).log_form(), "TooLong(30)");
  auto p = build_network_change(ap_change("1234567")).error();
  EXPECT_EQ(std::get<NetworkPasswordError>(p).log_form(), "TooShort(7)");
  auto s = build_network_change(join_change("", std::nullopt)).error();
  EXPECT_EQ(std::get<NetworkSsidError>(s).log_form(), "Empty");
}

TEST(NetworkChangeRules, AcceptedChangesAndTheirBytes) {
  auto name29 = build_network_change(name_change(std::string(29, 'n')));
  ASSERT_TRUE(name29);
  EXPECT_EQ((*name29)[0], change_flags::SET_NAME);
  EXPECT_EQ((*name29)[1], 29);
  EXPECT_EQ((*name29)[2], 'n');
  EXPECT_EQ((*name29)[30], 'n');
  EXPECT_EQ((*name29)[31], 0);

  // A network name is any bytes, 1 to 32 of them.
  auto ssid = build_network_change(join_change(std::string(32, '\xE9'), std::nullopt));
  ASSERT_TRUE(ssid);
  EXPECT_EQ((*ssid)[0], change_flags::SET_NETWORK);
  EXPECT_EQ((*ssid)[96], 32);
  EXPECT_EQ((*ssid)[97], 0xE9);
  EXPECT_EQ((*ssid)[128], 0xE9);
  EXPECT_EQ((*ssid)[129], 0);  // open network: password length 0

  auto open_empty = build_network_change(join_change("cafe", std::string()));
  ASSERT_TRUE(open_empty);
  EXPECT_EQ((*open_empty)[129], 0);

  NetworkChange full = join_change("home", std::string("password1"));
  full.name = FieldChange{FieldChange::Default{}};
  full.ap_password = FieldChange{FieldChange::Set{"apsecret"}};
  full.wifi_mode = WifiMode::Station;
  auto built = build_network_change(full);
  ASSERT_TRUE(built);
  const auto& b = *built;
  EXPECT_EQ(b[0], change_flags::DEFAULT_NAME | change_flags::SET_AP_PASSWORD | change_flags::SET_WIFI_MODE | change_flags::SET_NETWORK);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[31], 8);
  EXPECT_EQ(std::string(b.begin() + 32, b.begin() + 40), "apsecret");
  EXPECT_EQ(b[95], 1);
  EXPECT_EQ(b[96], 4);
  EXPECT_EQ(std::string(b.begin() + 97, b.begin() + 101), "home");
  EXPECT_EQ(b[129], 9);
  EXPECT_EQ(std::string(b.begin() + 130, b.begin() + 139), "password1");
  EXPECT_EQ(b[139], 0);

  NetworkChange defaults;
  defaults.ap_password = FieldChange{FieldChange::Default{}};
  EXPECT_EQ((*build_network_change(defaults))[0], change_flags::DEFAULT_AP_PASSWORD);
  EXPECT_EQ(*build_network_change(NetworkChange{}), NetworkChangePayload{});
}

}  // namespace
}  // namespace marrowby_vi_client::protocol::system
