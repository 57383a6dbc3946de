// The Store requests against the simulated vehicle interface.
#include "../sim_fixture.hpp"

#include "marrowby_vi_client/protocol/store/requests.hpp"

using namespace protocol_test;
using namespace marrowby_vi_client::protocol;
using namespace marrowby_vi_client::protocol::store;

namespace {

struct StoreRequestsTest : SimFixture {
  tl::expected<void, StoreError> erase(std::uint8_t flags, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return block_on(erase_storage(*transport, EraseFlags{flags}, EraseTiming{wait}));
  }
};

TEST_F(StoreRequestsTest, Usage) {
  auto usage = block_on(get_store_usage(*transport));
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->total_bytes(), 16ull << 30);
  EXPECT_EQ(usage->free_bytes(), 12ull << 30);
  EXPECT_EQ(usage->files(), 3);
  model([](sim::DeviceRequests& d) { d.store.mounted = false; });
  auto none = block_on(get_store_usage(*transport));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().as_device()->status, StoreStatus::NotMounted);
  EXPECT_EQ(fmt_store_error(none.error()), "The eMMC failed to mount at boot, so there's no store");
}

TEST_F(StoreRequestsTest, AnAcceptedEraseEndsTheConnection) {
  ASSERT_TRUE(erase(0));
  EXPECT_EQ(device_sim->requests().back().body, (Bytes{0}));
  EXPECT_TRUE(eventually([&] { return host->restarts() == 1; }));
  EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.store.erases_done; }), 1u);
  // Shut down: a further request finds the connection closed.
  EXPECT_EQ(block_on(get_store_usage(*transport)).error().message(), "The connection to the device closed");
}

TEST_F(StoreRequestsTest, ARefusedEraseLeavesTheConnectionOpen) {
  model([](sim::DeviceRequests& d) { d.store.recovery_pending = true; });
  auto refused = erase(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().as_device()->status, StoreStatus::RecoveryPending);
  EXPECT_EQ(fmt_store_error(refused.error()),
            "The last flash was cut off part way, so the ECU may need a recovery flash, which erasing would forget. Send again with "
            "DISCARD_RECOVERY to erase anyway");
  EXPECT_TRUE(block_on(get_store_usage(*transport)));
  ASSERT_TRUE(erase(EraseFlags::DISCARD_RECOVERY));
  EXPECT_EQ(device_sim->requests().back().body, (Bytes{1}));
}

TEST_F(StoreRequestsTest, ASilentDeviceHasTakenTheErase) {
  model([](sim::DeviceRequests& d) { d.script(sim::codes::ERASE_STORAGE, sim::ScriptedAnswer::no_reply()); });
  EXPECT_TRUE(erase(0, std::chrono::milliseconds(50)));
}

TEST_F(StoreRequestsTest, AShortReplyIsInvalid) {
  device_sim->on(sim::codes::ERASE_STORAGE, [](sim::SimulatedVehicleInterface&, const sim::Request&) { return sim::Reply::payload({0}); });
  EXPECT_EQ(fmt_store_error(erase(0).error()), "The received frame was invalid");
  model([](sim::DeviceRequests& d) { d.script(sim::codes::GET_STORE_USAGE, sim::ScriptedAnswer::refuse(0, Bytes(27, 0))); });
  EXPECT_EQ(fmt_store_error(block_on(get_store_usage(*transport)).error()), "The received frame was invalid");
}

}  // namespace
