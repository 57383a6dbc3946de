// The lent-client request tasks on their own: the client comes back on every path, a panic
// included, and the texts of a change are wiped once it is over.
#include "page_fixture.hpp"

#include <marrowby_vi_client/protocol/system/network_requests.hpp>

#include <atomic>
#include <stdexcept>

using namespace device_test;

namespace {

using Fixture = PageFixture;

TEST_F(Fixture, APanickingRequestHandsTheClientBackAndIsReportedAsAPanic) {
  std::atomic<int> reported{0};
  auto previous = platform::runtime::panic_hook();
  platform::runtime::set_panic_hook([&](const platform::runtime::PanicInfo& info) {
    if (info.message.find("boom") != std::string::npos) ++reported;
  });
  auto client = open();
  auto task = run_with_client<NetworkSettings, NetworkSettingsError>(
      std::move(client), [](Transport&) -> asio::awaitable<tl::expected<NetworkSettings, NetworkSettingsError>> {
        throw std::runtime_error("boom");
        co_return NetworkSettings{};
      });
  auto outcome = run(std::move(task));
  platform::runtime::set_panic_hook(previous);
  ASSERT_FALSE(outcome.result);
  ASSERT_TRUE(outcome.result.error().as_panic());
  EXPECT_EQ(outcome.result.error().message(), "the task stopped unexpectedly: boom");
  EXPECT_EQ(reported.load(), 1);
  // The client still works.
  auto read = run(run_network_request(std::move(outcome.client), NetworkRequest{NetworkRequest::Read{}}));
  ASSERT_TRUE(read.result) << read.result.error().message();
  EXPECT_EQ(read.result->name, "MVI-7K2Q");
}

TEST_F(Fixture, TheClientComesBackFromARefusalBeforeSendingAndFromATransportFailure) {
  NetworkChange bad;
  bad.name.value = FieldChange::Set{""};
  auto refused = run(run_network_request(open(), NetworkRequest{NetworkRequest::Write{bad}}));
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().message(), "The name is empty");
  EXPECT_TRUE(static_cast<bool>(refused.client));
  EXPECT_EQ(sent(vi::codes::SET_NETWORK_SETTINGS), 0u);

  refused.client.timeout = 100ms;
  device->set_silent(true);
  auto silent = run(run_network_request(std::move(refused.client), NetworkRequest{NetworkRequest::Reset{}}));
  device->set_silent(false);
  ASSERT_FALSE(silent.result);
  EXPECT_EQ(silent.result.error().message(), "No response from the device within 100ms");
  silent.client.timeout = 5s;
  auto again = run(run_network_request(std::move(silent.client), NetworkRequest{NetworkRequest::Read{}}));
  EXPECT_TRUE(again.result);
}

TEST_F(Fixture, TheStorageEraseHandsBackAnOpenClientOnARefusal) {
  model([](vi::DeviceRequests& d) { d.store.job_running = true; });
  auto refused = run(run_storage_erase(open(), EraseFlags{0}, {100ms}));
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().message(), "A job is running. Cancel it, or wait for it to end, first");
  EXPECT_FALSE(is_recovery_pending(refused.result.error()));
  auto read = run(run_network_request(std::move(refused.client), NetworkRequest{NetworkRequest::Read{}}));
  EXPECT_TRUE(read.result);
}

TEST(WipeRequest, OverwritesTheNamesAndPasswordsOfAChange) {
  NetworkChange c;
  c.name.value = FieldChange::Set{"Bench"};
  c.ap_password.value = FieldChange::Set{"ap-secret-long-enough-to-be-on-the-heap"};
  c.join = NetworkJoin{"Home", std::string("home-secret")};
  NetworkRequest r{NetworkRequest::Write{c}};
  auto& w = std::get<NetworkRequest::Write>(r.value).change;
  const char* heap = std::get<FieldChange::Set>(w.ap_password.value).text.data();
  const auto length = std::get<FieldChange::Set>(w.ap_password.value).text.size();
  wipe_request(r);
  EXPECT_EQ(std::get<FieldChange::Set>(w.name.value).text, "");
  EXPECT_EQ(std::get<FieldChange::Set>(w.ap_password.value).text, "");
  EXPECT_EQ(w.join->network_name, "");
  EXPECT_EQ(w.join->network_password, "");
  // The characters themselves are gone, not only the length.
  EXPECT_EQ(std::string(heap, length), std::string(length, '\0'));
}

}  // namespace
