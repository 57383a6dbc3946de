// The simulated vehicle interface over in-memory link halves, through a real transport.
#include "transport_fixture.hpp"

#include "testkit/vehicle_interface/memory_host.hpp"

using namespace transport_test;
using namespace marrowby_vi_client::transport;
using namespace marrowby_vi_client::protocol;
namespace sim = testkit::vehicle_interface;

namespace {

// These must name the same requests as SystemRequest::Echo and SystemRequest::GetVersions, which
// the tests send from the client's side. With another number the handler would not be found.
constexpr std::uint16_t kEcho = sim::request_code(0, 1);
constexpr std::uint16_t kVersions = sim::request_code(0, 3);

struct SimulatedDeviceTest : TransportFixture {
  std::shared_ptr<sim::SimulatedVehicleInterface> device_sim = sim::SimulatedVehicleInterface::create(runtime->executor());
  std::shared_ptr<sim::MemoryHost> host;

  // The base builds the transport on the client's halves first; the simulation then takes the
  // device's end. Echo is the one handler every test of this fixture starts with.
  void SetUp() override {
    TransportFixture::SetUp();
    device_sim->on(kEcho, [](sim::SimulatedVehicleInterface&, const sim::Request& r) { return sim::Reply::ok(r.body); });
    host = sim::MemoryHost::attach(runtime->executor(), device_sim, device);
  }
  // The client shuts down while the device is still attached, and the host stops before the base
  // destructor ends the runtime.
  void TearDown() override {
    TransportFixture::TearDown();
    host->stop();
  }
  // Code and body go out as two slices of one payload. Both live in the coroutine's frame, so they
  // last until the reply is in.
  tl::expected<Bytes, TransportError> request(RequestCode code, Bytes body = {}) {
    return block_on([](Transport& t, RequestCode c, Bytes b) -> asio::awaitable<tl::expected<Bytes, TransportError>> {
      auto code_bytes = c.bytes();
      ByteSlice slices[] = {code_bytes, b};
      auto op = protocol_transfer_vectored(t, slices);
      co_return co_await std::move(op);
    }(*transport, code, std::move(body)));
  }
};

TEST_F(SimulatedDeviceTest, HandlerRepliesReachTheRequest) {
  // A normal reply starts with a two-byte status, 0 0 for ok, and the echoed body follows.
  EXPECT_EQ(request(SystemRequest::Echo, {1, 2, 3}), (Bytes{0, 0, 1, 2, 3}));
  // No handler: the device answers "unsupported".
  EXPECT_EQ(request(SystemRequest::GetHeapStats), (Bytes{255, 0}));
  // Requests without a handler are recorded too, hence two entries.
  auto seen = device_sim->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, kEcho);
  EXPECT_EQ(seen[0].body, (Bytes{1, 2, 3}));
  EXPECT_EQ(device_sim->request_count(sim::request_code(0, 26)), 1u);
}

TEST_F(SimulatedDeviceTest, ReplyShapes) {
  struct Case {
    const char* name;
    sim::Reply reply;
    tl::expected<Bytes, TransportError> expected;
  };
  // error(7, {9}) arrives as 7 0 9, the status low byte first and then the detail. payload({4})
  // gets no status in front, so its single byte comes through alone. Overload is the one case here
  // that ends as an error instead of bytes.
  std::vector<Case> cases;
  cases.push_back({"status and detail", sim::Reply::error(7, {9}), Bytes{7, 0, 9}});
  cases.push_back({"after a delay", sim::Reply::ok({1}).with_delay(20ms), Bytes{0, 0, 1}});
  cases.push_back({"after interim frames", sim::Reply::ok({2}).with_interim(3, 5ms), Bytes{0, 0, 2}});
  cases.push_back({"overload", sim::Reply::overloaded(), tl::unexpected(TransportError::overloaded())});
  cases.push_back({"raw and short", sim::Reply::payload({4}), Bytes{4}});
  for (auto& c : cases) {
    // Registering the same code again replaces the handler of the case before.
    device_sim->on(kVersions, [r = c.reply](sim::SimulatedVehicleInterface&, const sim::Request&) { return r; });
    EXPECT_EQ(request(SystemRequest::GetVersions), c.expected) << c.name;
  }
  // Shortened only now, so that the delayed replies above are not cut off. The error carries the
  // timeout in force, so the comparison must use the same 50ms.
  transport->timeout = 50ms;
  device_sim->on(kVersions, [](sim::SimulatedVehicleInterface&, const sim::Request&) { return sim::Reply::none(); });
  EXPECT_EQ(request(SystemRequest::GetVersions), tl::unexpected(TransportError::timeout(50ms)));
}

TEST_F(SimulatedDeviceTest, HandlersReachTheDevicesState) {
  struct Counter {
    int n = 0;
  };
  device_sim->on(kVersions, [](sim::SimulatedVehicleInterface& d, const sim::Request&) {
    // The counter lives in the device, not in the handler, and is raised before it is read: the
    // replies carry 1, then 2.
    return sim::Reply::ok({static_cast<std::uint8_t>(++d.state<Counter>().n)});
  });
  EXPECT_EQ(request(SystemRequest::GetVersions), (Bytes{0, 0, 1}));
  EXPECT_EQ(request(SystemRequest::GetVersions), (Bytes{0, 0, 2}));
  EXPECT_EQ(device_sim->with_state<Counter>([](Counter& c) { return c.n; }), 2);
}

TEST_F(SimulatedDeviceTest, FaultSwitches) {
  // Two requests below run out their full timeout, so it is kept short.
  transport->timeout = 50ms;
  device_sim->set_silent(true);
  EXPECT_EQ(request(SystemRequest::Echo), tl::unexpected(TransportError::timeout(50ms)));
  device_sim->set_silent(false);

  // The client discards such a reply without failing the request, which therefore ends by timeout
  // just as with a silent device.
  device_sim->set_wrong_version(true);
  EXPECT_EQ(request(SystemRequest::Echo), tl::unexpected(TransportError::timeout(50ms)));
  device_sim->set_wrong_version(false);

  // Well above the 30ms delay, so that a slow machine does not turn the delayed reply into a
  // timeout.
  transport->timeout = 5s;
  device_sim->set_reply_delay(30ms);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request(SystemRequest::Echo), (Bytes{0, 0}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
  device_sim->set_reply_delay(0ms);

  // Comes last, because the transport is of no use once its link is gone.
  device_sim->drop_link();
  EXPECT_EQ(request(SystemRequest::Echo), tl::unexpected(TransportError::closed()));
}

TEST_F(SimulatedDeviceTest, RestartFromAHandlerComesAfterTheReply) {
  // The restart hangs on the reply through then(). Called directly in the handler, it could take
  // the link away before the reply had gone out.
  device_sim->on(sim::request_code(0, 9), [](sim::SimulatedVehicleInterface&, const sim::Request&) {
    return sim::Reply::ok().then([](sim::SimulatedVehicleInterface& d) { d.restart(); });
  });
  EXPECT_EQ(request(SystemRequest::Restart), (Bytes{0, 0}));
  // The restart runs on the runtime's threads after the reply, so both effects are waited for.
  ASSERT_TRUE(eventually([&] { return host->restarts() == 1; }));
  ASSERT_TRUE(eventually([&] { return transport->cancel.is_cancelled(); }));
}

TEST(SimulatedDeviceStale, StaleBytesWaitBeforeTheFirstRequest) {
  auto runtime = rt::Runtime::start({.io_threads = 2, .blocking_threads = 1}).value();
  // Built without the fixture, whose transport would own the reader and take the bytes itself.
  auto link = testkit::link::make_memory_link();
  auto device = sim::SimulatedVehicleInterface::create(runtime->executor());
  // Queued before the host attaches. The bytes form a complete frame: version 1, id 7, length 1,
  // payload 0xEE.
  device->queue_stale_bytes({0x01, 0x07, 0x01, 0x00, 0xEE});
  auto host = sim::MemoryHost::attach(runtime->executor(), device, link.device);
  // The client's reader finds them before anything was asked.
  auto chunk = rt::testing::block_on(*runtime, link.reader->read());
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk, (Bytes{0x01, 0x07, 0x01, 0x00, 0xEE}));
  host->stop();
}

}  // namespace
