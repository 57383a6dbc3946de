// The transport's tasks: routing, shutdown, release, link failures.
#include "transport_fixture.hpp"

#include "platform/log/testing/capture.hpp"

#include <asio/io_context.hpp>

using namespace transport_test;
using namespace marrowby_vi_client::transport;
using namespace marrowby_vi_client::protocol;
using platform::log::Level;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;
using testkit::link::DeviceFrame;
using testkit::link::FLAG_INNER;

namespace {

using TransportTest = TransportFixture;

TEST_F(TransportTest, FirstRequestIdIsTheRandomStartPlusOne) {
  // Read before sending, because the send advances the counter. The casts below cover the wrap: a
  // start of 255 gives id 0.
  std::uint8_t start = transport->next_request_id.load();
  auto pending = send({0x03, 0x00});
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->request_id, static_cast<std::uint8_t>(start + 1));
  EXPECT_EQ(device_frame().request_id(), static_cast<std::uint8_t>(start + 1));
}

TEST(TransportStart, RandomStartVariesFromTransportToTransport) {
  auto runtime = rt::Runtime::start({.io_threads = 2, .blocking_threads = 1}).value();
  std::set<std::uint8_t> starts;
  // One pair of transports could start alike by chance. For eight uniform draws from 256 values to
  // be all equal, the chance is 1 in 256 to the 7th power.
  for (int i = 0; i < 8; ++i) {
    auto link = testkit::link::make_memory_link();
    auto t = Transport::create(*runtime, std::move(link.reader), std::move(link.writer));
    starts.insert(t.next_request_id.load());
  }
  EXPECT_GT(starts.size(), 1u);
}

TEST_F(TransportTest, TwoFramesWithOneIdReachTheOneRequestInOrder) {
  auto pending = send({0x01, 0x00});
  ASSERT_TRUE(pending);
  auto id = device_frame().request_id();
  // Both frames travel in one chunk, so the read task has to route the second without another
  // read.
  device->send_bytes([&] {
    auto a = testkit::link::encode_device_frame(id, Bytes{0, 0, 1});
    auto b = testkit::link::encode_device_frame(id, Bytes{0, 0, 2});
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }());
  // The first reply does not end the routing entry; it lasts as long as the PendingRequest.
  EXPECT_EQ(recv(*pending), (Bytes{0, 0, 1}));
  EXPECT_EQ(recv(*pending), (Bytes{0, 0, 2}));
}

TEST_F(TransportTest, FramesNobodyWaitsForAreDiscardedWithAWarning) {
  ScopedCapture cap;
  auto pending = send({0x01, 0x00});
  ASSERT_TRUE(pending);
  auto id = device_frame().request_id();
  // The request stopped listening but still holds its entry.
  pending->replies.close();
  device->send_frame(id, Bytes{0, 0});
  // Routing happens on a runtime thread, so the log entry must be waited for before it is read.
  ASSERT_TRUE(eventually([&] { return cap->count("Response for cancelled request, discarding") == 1; }));
  auto e = cap->first("Response for cancelled request, discarding");
  EXPECT_EQ(e->level, Level::Warn);
  EXPECT_EQ(e->target, "marrowby_vi_client::transport");
  EXPECT_EQ(text_field(*e, "request_id"), std::to_string(id));
  // Released: the entry is gone.
  pending = tl::unexpected(TransportError::closed());
  // The same id as before, but now without an entry, which leads to the other message.
  device->send_frame(id, Bytes{0, 0});
  ASSERT_TRUE(eventually([&] { return cap->count("No pending request for response, discarding") == 1; }));
  EXPECT_EQ(text_field(*cap->first("No pending request for response, discarding"), "request_id"), std::to_string(id));
  // The transport goes on.
  testkit::link::ScriptedDevice echo(runtime->executor(), device, testkit::link::ScriptedDevice::echo());
  // This device sends the payload back as it came, so the answer starts with the request code and
  // not with a status.
  EXPECT_EQ(transfer({0x01, 0x00, 7}), (Bytes{0x01, 0x00, 7}));
}

TEST_F(TransportTest, PulledCableFailsTheWaitingRequestWithClosed) {
  ScopedCapture cap;
  auto pending = send({0x03, 0x00});
  ASSERT_TRUE(pending);
  // The wait runs in the background because this thread has to cause the failure. `pending` is
  // held by reference and must stay in place until the join below.
  auto waiting = spawn([](PendingRequest& p) -> asio::awaitable<tl::expected<Bytes, TransportError>> {
    auto op = recv_routed_frame(p);
    co_return co_await std::move(op);
  }(*pending));
  device->fail_read("The device was unplugged");
  auto result = waiting.join_blocking();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, tl::unexpected(TransportError::closed()));
  auto e = cap->first("Transport read error: The device was unplugged");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, Level::Warn);
  // The failed read cancels the token that both tasks share, and that is how the write task learns
  // of it.
  EXPECT_TRUE(transport->cancel.is_cancelled());
  EXPECT_TRUE(transport->read_task.join_blocking().has_value());
  // The write task ends at its next wait with one of its two messages.
  EXPECT_TRUE(transport->write_task.join_blocking().has_value());
  // Which message appears depends on whether the write task notices the cancellation or the closed
  // queue first, so the sum of both is checked.
  EXPECT_EQ(cap->count("Write loop shutting down (cancelled)") + cap->count("Write loop shutting down (channel closed)"), 1u);
  // Nothing more goes out.
  EXPECT_EQ(transfer({0x03, 0x00}), tl::unexpected(TransportError::closed()));
}

TEST_F(TransportTest, WriteErrorCancelsAndFailsWaitersWithClosed) {
  ScopedCapture cap;
  // Armed before the request, so it is this request's own frame that fails to go out.
  device->fail_next_write("The endpoint stalled");
  auto result = transfer({0x03, 0x00});
  EXPECT_EQ(result, tl::unexpected(TransportError::closed()));
  auto e = cap->first("Transport write error: The endpoint stalled");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, Level::Error);
  EXPECT_TRUE(transport->cancel.is_cancelled());
  // The read task ends by itself and may still be running when transfer returns.
  ASSERT_TRUE(eventually([&] { return cap->count("Read loop shutting down (cancelled)") == 1; }));
}

TEST_F(TransportTest, FullQueueAfterTheWriteTaskEndedFailsWithClosed) {
  // With writes stalled the queue cannot drain, which makes its limit reachable with a fixed
  // number of sends.
  device->stall_writes(true);
  // One frame is held by the stalled write, eight fill the queue.
  std::vector<PendingRequest> held;
  // 1 frame in the stalled write + 8 in the queue = 9, so each of these sends still finds room.
  // Their requests are kept in `held`, which leaves their entries in place.
  for (int i = 0; i < 9; ++i) {
    auto p = send({0x01, 0x00});
    ASSERT_TRUE(p);
    held.push_back(std::move(*p));
  }
  // The tenth frame finds no room and has to wait, so it runs as a task of its own.
  auto flush = spawn([](Transport& t) -> asio::awaitable<tl::expected<void, TransportError>> {
    auto op = send_frame_with_timeout(t);
    co_return co_await std::move(op);
  }(*transport));
  // Gives the flush time to reach the full queue.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(flush.is_finished());  // waiting for room
  // The stalled write fails: the write task ends, the queued requests are discarded.
  device->fail_next_write("The endpoint stalled");
  // A sender waiting for room must be woken when the write task ends; otherwise this join would
  // not return Closed.
  auto r = flush.join_blocking();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, tl::unexpected(TransportError::closed()));
  EXPECT_EQ(send({0x01, 0x00}).error(), TransportError::closed());
  // None of the queued frames reached the device.
  EXPECT_FALSE(device->try_next_frame());
}

TEST_F(TransportTest, ShutdownTwice) {
  // The shutdown and drop messages are logged at Debug, so the capture has to go down to that
  // level.
  ScopedCapture cap(Level::Debug);
  block_on(shutdown_transport(*transport));
  EXPECT_TRUE(transport->cancel.is_cancelled());
  // shutdown_transport joins both tasks and clears their handles, so a second call has nothing
  // left to join.
  EXPECT_FALSE(transport->read_task);
  EXPECT_FALSE(transport->write_task);
  // Both link halves are released once it returns.
  EXPECT_TRUE(device->reader_released());
  EXPECT_TRUE(device->writer_released());
  block_on(shutdown_transport(*transport));
  EXPECT_EQ(cap->count("Shutting down transport"), 2u);
  EXPECT_EQ(cap->first("Shutting down transport")->level, Level::Debug);
  EXPECT_EQ(transfer({0x03, 0x00}), tl::unexpected(TransportError::closed()));
  // Takes the content out and leaves `transport` engaged but moved from, which is the state the
  // next transfer runs into.
  drop_transport(std::move(*transport));
  EXPECT_EQ(cap->count("Dropping transport"), 1u);
  // What is left of a moved-from transport only answers Closed.
  EXPECT_EQ(transfer({0x03, 0x00}), tl::unexpected(TransportError::closed()));
  transport.reset();
  EXPECT_EQ(cap->count("Dropping transport"), 1u);  // a moved-from transport releases nothing
}

TEST_F(TransportTest, ShutdownAfterTheTasksEndedReturnsAtOnce) {
  device->fail_read("gone");
  // Leaves the two tasks in different states for the shutdown: the read task is already joined,
  // the write task is only polled and so finished but not joined.
  ASSERT_TRUE(transport->read_task.join_blocking());
  ASSERT_TRUE(eventually([&] { return transport->write_task.is_finished(); }));
  block_on(shutdown_transport(*transport));
  EXPECT_TRUE(device->reader_released());
  EXPECT_TRUE(device->writer_released());
}

TEST_F(TransportTest, DroppingDiscardsQueuedRequestsUnwritten) {
  ScopedCapture cap(Level::Debug);
  device->stall_writes(true);
  // Each PendingRequest is a temporary and goes at the end of its statement, while the frame stays
  // with the transport. Four frames are below the nine that fit, so no send waits for room.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(send({0x01, 0x00}));
  drop_transport(std::move(*transport));
  EXPECT_EQ(cap->count("Dropping transport"), 1u);
  // Dropping does not wait for the tasks, unlike shutdown_transport, so the release is polled for.
  ASSERT_TRUE(eventually([&] { return device->writer_released() && device->reader_released(); }));
  EXPECT_FALSE(device->try_next_frame());
}

// A link half that notes whether it was released on one of the runtime's io threads.
template <class Base>
struct Watched : Base {
  // -1 until the release, then 1 on an io thread or 0 on another. It is shared because the test
  // reads it after the link half is gone.
  std::shared_ptr<std::atomic<int>> released_on_io;
  asio::any_io_executor io;
  std::unique_ptr<Base> inner;
  // Runs on whichever thread lets go of the half. `io` must hold an io_context executor, as target
  // answers null for other types; running_in_this_thread then tells whether this thread is running
  // that context.
  ~Watched() override {
    auto* ex = io.target<asio::io_context::executor_type>();
    released_on_io->store(ex->running_in_this_thread() ? 1 : 0);
  }
};
struct WatchedReader : Watched<LinkReader> {
  asio::awaitable<tl::expected<std::vector<std::uint8_t>, LinkError>> read() override { return inner->read(); }
};
struct WatchedWriter : Watched<LinkWriter> {
  asio::awaitable<tl::expected<void, LinkError>> write(std::vector<std::uint8_t> b) override {
    return inner->write(std::move(b));
  }
};

TEST(TransportRelease, LinkHalvesAreReleasedOffTheIoThreads) {
  auto runtime = rt::Runtime::start({.io_threads = 2, .blocking_threads = 1}).value();
  // Covers both ways to let go of a transport: the awaited shutdown and the drop.
  for (bool orderly : {true, false}) {
    auto link = testkit::link::make_memory_link();
    auto reader = std::make_unique<WatchedReader>();
    auto writer = std::make_unique<WatchedWriter>();
    // The chained assignment makes the test and the link half share one flag. The test needs its
    // own pointer, since the half is moved into the transport and destroyed there.
    auto r_flag = reader->released_on_io = std::make_shared<std::atomic<int>>(-1);
    auto w_flag = writer->released_on_io = std::make_shared<std::atomic<int>>(-1);
    // Must be set before the halves are handed over, because the destructor uses it.
    reader->io = writer->io = runtime->executor();
    reader->inner = std::move(link.reader);
    writer->inner = std::move(link.writer);
    auto t = Transport::create(*runtime, std::move(reader), std::move(writer));
    if (orderly) {
      rt::testing::block_on(*runtime, shutdown_transport(t));
      // Checked without polling: the halves are already released when the shutdown returns. Still
      // being -1 would fail here as well.
      EXPECT_EQ(r_flag->load(), 0);
      EXPECT_EQ(w_flag->load(), 0);
    } else {
      drop_transport(std::move(t));
      // The drop returns earlier than the release, so both flags must first leave -1.
      ASSERT_TRUE(eventually([&] { return r_flag->load() != -1 && w_flag->load() != -1; }));
      EXPECT_EQ(r_flag->load(), 0);
      EXPECT_EQ(w_flag->load(), 0);
    }
  }
}

TEST_F(TransportTest, WrongPacketVersionDropsTheBufferAndTheRequestWaitsOn) {
  ScopedCapture cap;
  auto pending = send({0x03, 0x00});
  ASSERT_TRUE(pending);
  auto id = device_frame().request_id();
  // A bad header, then the request's reply, in one chunk: all of it goes.
  auto chunk = testkit::link::encode_device_frame(id, Bytes{0, 0}, 0, /*version=*/2);
  auto reply = testkit::link::encode_device_frame(id, Bytes{0, 0, 1});
  chunk.insert(chunk.end(), reply.begin(), reply.end());
  device->send_bytes(chunk);
  ASSERT_TRUE(eventually([&] { return cap->count("Discarding data with the wrong packet version") == 1; }));
  auto e = cap->first("Discarding data with the wrong packet version");
  EXPECT_EQ(text_field(*e, "version"), "2");
  EXPECT_EQ(text_field(*e, "discarded"), std::to_string(chunk.size()));
  // The request gets neither a reply nor an error; its entry stays, which lets the same reply
  // reach it below.
  EXPECT_EQ(pending->replies.size(), 0u);
  // The next chunk is read as usual.
  device->send_bytes(reply);
  EXPECT_EQ(recv(*pending), (Bytes{0, 0, 1}));
}

TEST_F(TransportTest, LayoutTableIsReplacedAsAWhole) {
  // Without a table the transport answers null, so callers have to check before they look up a
  // code.
  EXPECT_EQ(transport->layouts(), nullptr);
  transport->replace_layouts(RequestLayouts{{codes::GetBootImages, 0x72386E9F}});
  // Taken before the second replacement, to show that an old table stays valid for those who hold
  // it.
  auto first = transport->layouts();
  transport->replace_layouts(RequestLayouts{{codes::GetFirmwareState, 0xD1C58BC8}});
  // A reader keeps the table it took; the transport holds the new one.
  EXPECT_EQ(first->at(codes::GetBootImages), 0x72386E9Fu);
  EXPECT_EQ(transport->layouts()->count(codes::GetBootImages), 0u);
  EXPECT_EQ(transport->layouts()->at(codes::GetFirmwareState), 0xD1C58BC8u);
  // nullopt takes the table away and brings back the null of the start.
  transport->replace_layouts(std::nullopt);
  EXPECT_EQ(transport->layouts(), nullptr);
}

// Requests sent from several runtime threads at once each get an id of their own, and the
// layout table can be read meanwhile (run under TSan).
TEST_F(TransportTest, RequestsFromSeveralThreadsGetDistinctIds) {
  // Takes the frames and answers none. Without it the queue of eight would fill up and hold the
  // senders.
  testkit::link::ScriptedDevice echo(runtime->executor(), device, testkit::link::ScriptedDevice::silent());
  std::mutex m;
  std::vector<std::uint8_t> ids;
  // Keeps the requests alive so that their ids stay in use; a released id could be given out
  // again.
  std::vector<PendingRequest> held;
  std::vector<rt::JoinHandle<void>> tasks;
  // 4 tasks with 50 requests each need 200 ids, which still fit the 256 values of one byte.
  for (int t = 0; t < 4; ++t) {
    tasks.push_back(spawn([](Transport& tr, std::mutex& m, std::vector<std::uint8_t>& ids,
                             std::vector<PendingRequest>& held) -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) {
        Bytes code{0x01, 0x00};
        ByteSlice slices[] = {code};
        auto op = protocol_send_vectored(tr, slices);
        auto p = co_await std::move(op);
        auto layouts = tr.layouts();
        (void)layouts;
        // Locked after the last co_await, so the mutex is not held while the coroutine is
        // suspended, possibly to go on with another thread.
        std::lock_guard lock(m);
        ids.push_back(p->request_id);
        held.push_back(std::move(*p));
      }
    }(*transport, m, ids, held)));
  }
  // Runs while the tasks may be calling layouts(), which is the overlap a race checker needs to
  // see.
  transport->replace_layouts(RequestLayouts{{codes::Identify, 1}});
  // After the joins no task touches ids any more, so it is read below without the lock.
  for (auto& t : tasks) ASSERT_TRUE(t.join_blocking());
  std::set<std::uint8_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 200u);
}

}  // namespace

namespace {

// The app drops the runtime before the views that hold transports: the tasks' frames go with
// the runtime, the link halves are released there, and the transport is released afterwards.
TEST(TransportRelease, RuntimeTornDownUnderALiveTransport) {
  auto runtime = rt::Runtime::start({.io_threads = 2, .blocking_threads = 1}).value();
  auto link = testkit::link::make_memory_link();
  auto device = link.device;
  // An optional, so that the transport can be ended by hand after the runtime.
  std::optional<Transport> t;
  t.emplace(Transport::create(*runtime, std::move(link.reader), std::move(link.writer)));
  auto pending = rt::testing::block_on(*runtime, [](Transport& tr) -> asio::awaitable<tl::expected<PendingRequest, TransportError>> {
    Bytes code{0x03, 0x00};
    ByteSlice slices[] = {code};
    auto op = protocol_send_vectored(tr, slices);
    co_return co_await std::move(op);
  }(*t));
  ASSERT_TRUE(pending);
  // Once the frame has reached the device, the write task is known to have run before the runtime
  // is torn down.
  ASSERT_TRUE(eventually([&] { return device->try_next_frame().has_value(); }));
  // Destroys the tasks' suspended frames and with them the link halves they own, so the release is
  // checked at once, without polling.
  runtime.reset();
  EXPECT_TRUE(device->reader_released());
  EXPECT_TRUE(device->writer_released());
  // The request and then the transport are let go with no runtime left, so neither release may
  // depend on one.
  pending = tl::unexpected(TransportError::closed());
  t.reset();
}

}  // namespace
