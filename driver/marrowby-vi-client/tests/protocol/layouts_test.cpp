// The request-layout table: the GetEndpoints parse, and the check before the checked requests.
#include "sim_fixture.hpp"

#include "marrowby_vi_client/protocol/layouts.hpp"
#include "marrowby_vi_client/protocol/store/requests.hpp"
#include "marrowby_vi_client/protocol/system/network_requests.hpp"
#include "marrowby_vi_client/protocol/system/requests.hpp"

using namespace protocol_test;
using namespace marrowby_vi_client::protocol;
using marrowby_vi_client::protocol::system::SystemRequestError;

namespace {

Bytes record(std::uint16_t code, std::uint32_t fingerprint) {
  return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(fingerprint),
          static_cast<std::uint8_t>(fingerprint >> 8), static_cast<std::uint8_t>(fingerprint >> 16),
          static_cast<std::uint8_t>(fingerprint >> 24)};
}

TEST(ParseRequestLayouts, RecordsFillingTheBodyExactly) {
  Bytes two = record(0x1900, 0x72386E9F);
  auto second = record(0x2300, 0x11111111);
  two.insert(two.end(), second.begin(), second.end());
  auto table = parse_request_layouts(two);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(table->at(codes::GetBootImages), 0x72386E9Fu);
  EXPECT_EQ(table->at(codes::GetFirmwareState), 0x11111111u);

  Bytes repeated = record(0x1900, 1);
  auto later = record(0x1900, 2);
  repeated.insert(repeated.end(), later.begin(), later.end());
  EXPECT_EQ(parse_request_layouts(repeated)->at(codes::GetBootImages), 2u);

  Bytes one_over = two;
  one_over.push_back(0);
  EXPECT_EQ(parse_request_layouts(one_over).error(), TransportError::invalid_frame());
  EXPECT_EQ(parse_request_layouts(Bytes{}).error(), TransportError::invalid_frame());
  EXPECT_EQ(parse_request_layouts(Bytes{0, 0x19, 1, 2, 3}).error(), TransportError::invalid_frame());
}

struct LayoutsTest : SimFixture {
  tl::expected<void, SystemRequestError> read_layouts() { return block_on(read_request_layouts(*transport)); }
  // Scripts the GetEndpoints reply body.
  void endpoints_body(Bytes body) {
    model([&](sim::DeviceRequests& d) { d.script(sim::codes::GET_ENDPOINTS, sim::ScriptedAnswer::refuse(0, std::move(body))); });
  }
};

TEST_F(LayoutsTest, ReadingStoresTheDevicesTableInTheTransport) {
  EXPECT_EQ(transport->layouts(), nullptr);
  ASSERT_TRUE(read_layouts());
  auto table = transport->layouts();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->at(codes::GetBootImages), layout::GET_BOOT_IMAGES);
  EXPECT_EQ(table->at(codes::EraseStorage), layout::ERASE_STORAGE);

  // A second read replaces the table whole.
  endpoints_body(record(0x1900, 0xDEADBEEF));
  ASSERT_TRUE(read_layouts());
  ASSERT_EQ(transport->layouts()->size(), 1u);
  EXPECT_EQ(transport->layouts()->at(codes::GetBootImages), 0xDEADBEEFu);
}

TEST_F(LayoutsTest, RepliesOfTwoPlusSixKBytesOnly) {
  struct Case {
    std::size_t records;
    std::size_t extra;
    bool valid;
  };
  for (auto c : {Case{1, 0, true}, Case{3, 0, true}, Case{1, 1, false}, Case{0, 0, false}, Case{2, 5, false}}) {
    Bytes body;
    for (std::size_t i = 0; i < c.records; ++i) {
      auto r = record(static_cast<std::uint16_t>(0x0100 * (i + 1)), static_cast<std::uint32_t>(i));
      body.insert(body.end(), r.begin(), r.end());
    }
    body.insert(body.end(), c.extra, 0);
    endpoints_body(body);
    auto r = read_layouts();
    if (c.valid) {
      ASSERT_TRUE(r) << c.records;
      EXPECT_EQ(transport->layouts()->size(), c.records);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "The received frame was invalid") << c.records << "+" << c.extra;
    }
  }
  model([](sim::DeviceRequests& d) { d.script(sim::codes::GET_ENDPOINTS, sim::ScriptedAnswer::refuse(254)); });
  auto locked = read_layouts();
  ASSERT_FALSE(locked);
  ASSERT_TRUE(locked.error().as_device());
  EXPECT_EQ(locked.error().as_device()->code, DeviceErrorCode::Locked);
}

TEST_F(LayoutsTest, CheckLetsTheRequestGoUnlessTheFingerprintDiffers) {
  // No table.
  EXPECT_TRUE(check_request_layout(*transport, codes::GetBootImages, layout::GET_BOOT_IMAGES));
  ASSERT_TRUE(block_on(system::get_boot_images(*transport)));
  EXPECT_EQ(sent(sim::codes::GET_BOOT_IMAGES), 1u);
  // An empty table.
  transport->replace_layouts(RequestLayouts{});
  EXPECT_TRUE(check_request_layout(*transport, codes::GetBootImages, 0x1));
  // The code isn't there.
  transport->replace_layouts(RequestLayouts{{codes::GetBootImages, layout::GET_BOOT_IMAGES}});
  EXPECT_TRUE(check_request_layout(*transport, codes::GetFirmwareState, 0x1));
  ASSERT_TRUE(block_on(system::get_firmware_state(*transport)));
  EXPECT_EQ(sent(sim::codes::GET_FIRMWARE_STATE), 1u);
  // The expected fingerprint.
  EXPECT_TRUE(check_request_layout(*transport, codes::GetBootImages, layout::GET_BOOT_IMAGES));
  // Another one: refused, naming the request.
  transport->replace_layouts(RequestLayouts{{codes::GetBootImages, 0x72386E9E}});
  auto refused = check_request_layout(*transport, codes::GetBootImages, layout::GET_BOOT_IMAGES);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TransportError::layout_mismatch(codes::GetBootImages));
  EXPECT_EQ(refused.error().message(),
            "The device's firmware lays out System(GetBootImages) differently from this software, so it wasn't sent. Update the "
            "firmware and this software to versions that match");
}

TEST_F(LayoutsTest, EveryCheckedRequestSendsNothingOnAMismatch) {
  using Run = std::function<std::string(Transport&)>;
  auto msg = [](const auto& r) { return r ? std::string("sent") : r.error().message(); };
  struct Case {
    RequestCode code;
    std::uint32_t built_for;
    Run run;
  };
  const Case cases[] = {
      {codes::GetBootImages, 0x72386E9F, [&](Transport& t) { return msg(block_on(system::get_boot_images(t))); }},
      {codes::GetFirmwareState, 0xD1C58BC8, [&](Transport& t) { return msg(block_on(system::get_firmware_state(t))); }},
      {codes::Identify, 0x84BC9ABA, [&](Transport& t) { return msg(block_on(system::identify_device(t))); }},
      {codes::GetNetworkSettings, 0xCFE1155B,
       [&](Transport& t) { return msg(block_on(system::network_settings_request(t, {system::NetworkRequest::Read{}}))); }},
      {codes::ResetNetworkSettings, 0xCFE1155B,
       [&](Transport& t) { return msg(block_on(system::network_settings_request(t, {system::NetworkRequest::Reset{}}))); }},
      {codes::SetNetworkSettings, 0x168AE293,
       [&](Transport& t) { return msg(block_on(system::network_settings_request(t, {system::NetworkRequest::Write{}}))); }},
      {codes::GetStoreUsage, 0x3437F9C7, [&](Transport& t) { return msg(block_on(store::get_store_usage(t))); }},
      {codes::EraseStorage, 0x84BC9ABA, [&](Transport& t) { return msg(block_on(store::erase_storage(t, {}))); }},
  };
  for (const auto& c : cases) {
    transport->replace_layouts(RequestLayouts{{c.code, c.built_for ^ 0x100}});
    EXPECT_EQ(c.run(*transport), "The device's firmware lays out " + format_request_code(c.code) +
                                     " differently from this software, so it wasn't sent. Update the firmware and this software "
                                     "to versions that match");
    EXPECT_EQ(sent(c.code.value), 0u) << format_request_code(c.code);
    // With the fingerprint it was built for, it goes out.
    transport->replace_layouts(RequestLayouts{{c.code, c.built_for}});
    if (c.code == codes::EraseStorage) continue;  // an accepted erase ends the connection
    EXPECT_EQ(c.run(*transport), "sent") << format_request_code(c.code);
    EXPECT_EQ(sent(c.code.value), 1u) << format_request_code(c.code);
  }
}

}  // namespace
