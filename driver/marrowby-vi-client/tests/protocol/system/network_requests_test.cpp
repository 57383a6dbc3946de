// The network-settings requests against the simulated vehicle interface.
#include "../sim_fixture.hpp"

#include "marrowby_vi_client/protocol/system/network_requests.hpp"

#include <platform/log/testing/capture.hpp>

#include <cstring>

using namespace protocol_test;
using namespace marrowby_vi_client::protocol;
using namespace marrowby_vi_client::protocol::system;
using platform::log::testing::ScopedCapture;

namespace {

struct NetworkRequestsTest : SimFixture {
  tl::expected<NetworkSettings, NetworkSettingsError> run(NetworkRequest request) {
    return block_on([](Transport& t, NetworkRequest r) -> asio::awaitable<tl::expected<NetworkSettings, NetworkSettingsError>> {
      auto op = network_settings_request(t, r);
      co_return co_await std::move(op);
    }(*transport, std::move(request)));
  }
  static NetworkRequest write(NetworkChange change) { return {NetworkRequest::Write{std::move(change)}}; }
  Bytes record() {
    return model([](sim::DeviceRequests& d) {
      auto a = d.answer(sim::codes::GET_NETWORK_SETTINGS, {});
      return Bytes(a.reply->begin() + 2, a.reply->end());
    });
  }
  void answer_raw(std::uint16_t code, Bytes payload) {
    device_sim->on(code, [payload](sim::SimulatedVehicleInterface&, const sim::Request&) { return sim::Reply::payload(payload); });
  }
};

TEST_F(NetworkRequestsTest, ReadChangeAndReset) {
  auto read = run({NetworkRequest::Read{}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->code_text(), "7K2Q");
  EXPECT_EQ(read->name, "MVI-7K2Q");
  EXPECT_TRUE(read->name_is_default);
  EXPECT_EQ(read->ap_password, std::optional<std::string>("marrowby-7k2q"));
  EXPECT_EQ(read->wifi_state, WifiState::AccessPoint);
  EXPECT_FALSE(read->address);

  NetworkChange join;
  join.name = FieldChange{FieldChange::Set{"Workshop"}};
  join.wifi_mode = WifiMode::Station;
  join.join = NetworkJoin{"home", std::string("password1")};
  auto joined = run(write(join));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->name, "Workshop");
  EXPECT_FALSE(joined->name_is_default);
  EXPECT_EQ(joined->wifi_mode, WifiMode::Station);
  EXPECT_EQ(joined->network, std::optional<std::string>("home"));
  EXPECT_EQ(joined->network_password, std::optional<std::string>("password1"));
  EXPECT_EQ(joined->wifi_state, WifiState::Joined);
  EXPECT_EQ(joined->address, (std::array<std::uint8_t, 4>{192, 168, 4, 2}));
  EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.network.network_password; }), "password1");

  auto reset = run({NetworkRequest::Reset{}});
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->name, "MVI-7K2Q");
  EXPECT_FALSE(reset->network);
  EXPECT_EQ(device_sim->requests().back().body, Bytes{});  // only the request code
}

TEST_F(NetworkRequestsTest, ABrokenLimitIsRefusedBeforeSending) {
  NetworkChange too_long;
  too_long.name = FieldChange{FieldChange::Set{std::string(30, 'n')}};
  auto r = run(write(too_long));
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<NetworkNameError>(r.error().value));
  EXPECT_EQ(r.error().message(), "The name is 30 bytes, and a board's name is at most 29");
  EXPECT_EQ(r.error().log_form(), "Name(TooLong(30))");
  EXPECT_EQ(sent(sim::codes::SET_NETWORK_SETTINGS), 0u);

  NetworkChange open_network;
  open_network.join = NetworkJoin{"cafe", std::nullopt};
  ASSERT_TRUE(run(write(open_network)));
  const Bytes body = device_sim->requests().back().body;
  ASSERT_EQ(body.size(), 193u);
  EXPECT_EQ(body[0], change_flags::SET_NETWORK);
  EXPECT_EQ(body[129], 0);
}

TEST_F(NetworkRequestsTest, TheDevicesOwnRefusal) {
  // The device refuses station mode with no network to join.
  NetworkChange station;
  station.wifi_mode = WifiMode::Station;
  auto r = run(write(station));
  ASSERT_FALSE(r);
  ASSERT_TRUE(std::holds_alternative<SystemRequestError>(r.error().value));
  EXPECT_EQ(r.error().message(), "The network to join is empty or over 32 bytes, or Station mode was asked for with no network to join");
  EXPECT_EQ(r.error().log_form(), "System(Device { code: NetworkSsidInvalid, raw: 24 })");
}

TEST_F(NetworkRequestsTest, ReplyChecksComeBeforeTheRecord) {
  Bytes good = record();
  auto with_head = [](Bytes rec) {
    rec.insert(rec.begin(), {0, 0});
    return rec;
  };
  Bytes short_reply = with_head(good);
  short_reply.pop_back();
  Bytes bad_mode = with_head(good);
  bad_mode[102] = 2;
  Bytes bad_state = with_head(good);
  bad_state[200] = 5;
  Bytes bad_code = with_head(good);
  bad_code[2] = 'U';
  Bytes longer = with_head(good);
  longer.push_back(0xEE);
  for (const auto& payload : {short_reply, bad_mode, bad_state, bad_code, Bytes{0}}) {
    answer_raw(sim::codes::GET_NETWORK_SETTINGS, payload);
    auto r = run({NetworkRequest::Read{}});
    ASSERT_FALSE(r) << payload.size();
    EXPECT_EQ(r.error().message(), "The received frame was invalid");
  }
  answer_raw(sim::codes::GET_NETWORK_SETTINGS, longer);
  EXPECT_TRUE(run({NetworkRequest::Read{}}));
  answer_raw(sim::codes::GET_NETWORK_SETTINGS, {23, 0});
  EXPECT_EQ(run({NetworkRequest::Read{}}).error().message(), "The Wi-Fi password isn't 8 to 63 characters of printable ASCII, as WPA2 needs");
}

TEST_F(NetworkRequestsTest, NoLogFieldCarriesAPassword) {
  ScopedCapture cap;
  NetworkChange change;
  change.ap_password = FieldChange{FieldChange::Set{"apsecret-Zq9"}};
  change.join = NetworkJoin{"home", std::string("netsecret-Xw4")};
  change.wifi_mode = WifiMode::Station;
  ASSERT_TRUE(run(write(change)));
  ASSERT_TRUE(run({NetworkRequest::Read{}}));
  auto events = cap->events();
  EXPECT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_EQ(e.message.find("secret"), std::string::npos) << e.message;
    for (const auto& f : e.fields) {
      auto text = platform::log::value_text(f.value);
      // Neither the text nor its bytes in decimal (the form byte lists take).
      EXPECT_EQ(text.find("secret"), std::string::npos) << e.message << " " << f.name;
      EXPECT_EQ(text.find("115, 101, 99, 114, 101, 116"), std::string::npos) << e.message << " " << f.name;
    }
  }
}

}  // namespace
