// Sending requests and waiting for their replies.
#include "../transport/transport_fixture.hpp"

#include "platform/log/testing/capture.hpp"

using namespace transport_test;
using namespace marrowby_vi_client::transport;
using namespace marrowby_vi_client::protocol;
using platform::log::Level;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;
using testkit::link::DeviceEnd;
using testkit::link::DeviceFrame;
using testkit::link::FLAG_INNER;
using testkit::link::FLAG_OVERLOAD;
using testkit::link::ScriptedDevice;

namespace {

using ExchangeTest = TransportFixture;

// The device answers with 0, 0, 0xAA and then the request's own payload. The reply therefore shows
// that the request arrived intact and that the transfer returns the payload with nothing stripped.
// The log events of the same exchange are checked afterwards.
TEST_F(ExchangeTest, TransferReturnsTheReplyPayloadAndLogs) {
  ScopedCapture cap;
  ScriptedDevice dev(runtime->executor(), device, [](DeviceFrame f, DeviceEnd& end) -> asio::awaitable<void> {
    Bytes reply{0, 0, 0xAA};
    reply.insert(reply.end(), f.payload.begin(), f.payload.end());
    end.send_frame(f.request_id(), reply);
    co_return;
  });
  // A request gets the counter's value plus one, and the cast makes 255 wrap to 0.
  auto id = static_cast<std::uint8_t>(transport->next_request_id.load() + 1);
  auto reply = block_on([](Transport& t) -> asio::awaitable<tl::expected<Bytes, TransportError>> {
    auto code = codes::GetBootImages.bytes();
    Bytes body{};
    ByteSlice slices[] = {code, body};
    auto op = protocol_transfer_vectored(t, slices);
    co_return co_await std::move(op);
  }(*transport));
  // The last two bytes are the echoed request code; the body was empty and adds nothing.
  EXPECT_EQ(reply, (Bytes{0, 0, 0xAA, 0x00, 0x19}));

  auto sent = cap->first("protocol_send_vectored");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->level, Level::Trace);
  EXPECT_EQ(sent->target, "marrowby_vi_client::protocol");
  // The 2 is the payload length: two code bytes and no body.
  EXPECT_EQ(text_field(*sent, "header"), PacketHeader::request(id, 2).log_form());
  auto transfer_event = cap->first("protocol_transfer_vectored");
  ASSERT_TRUE(transfer_event);
  EXPECT_EQ(transfer_event->level, Level::Debug);
  EXPECT_EQ(text_field(*transfer_event, "code"), "System(GetBootImages)");
  EXPECT_EQ(text_field(*transfer_event, "length"), "2");
  // The debug event gives the payload's length but must not carry the payload.
  EXPECT_EQ(transfer_event->field("payload"), nullptr);
  auto received = cap->first("Received routed frame");
  ASSERT_TRUE(received);
  EXPECT_EQ(text_field(*received, "request_id"), std::to_string(id));
  EXPECT_EQ(text_field(*received, "inner"), "false");
  EXPECT_EQ(text_field(*received, "payload_len"), "5");
  // The entry went with the request.
  std::lock_guard lock(transport->pending->mutex);
  EXPECT_TRUE(transport->pending->entries.empty());
}

// A reply without any bytes is a success with an empty vector, not an error.
TEST_F(ExchangeTest, EmptyReplyIsAnEmptyVector) {
  ScriptedDevice dev(runtime->executor(), device, [](DeviceFrame f, DeviceEnd& end) -> asio::awaitable<void> {
    end.send_frame(f.request_id(), Bytes{});
    co_return;
  });
  EXPECT_EQ(transfer({0x03, 0x00}), Bytes{});
}

// One byte over the limit is refused before anything else happens: nothing is logged as sent, no
// id is used and no entry is left pending. A payload of exactly 4188 bytes goes out whole.
TEST_F(ExchangeTest, PayloadSizeLimit) {
  ScopedCapture cap;
  auto start = transport->next_request_id.load();
  auto too_large = send(Bytes(MAX_PAYLOAD + 1, 1));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), TransportError::payload_too_large(4189));
  EXPECT_EQ(too_large.error().message(), "The request payload is 4189 bytes, more than the 4188 a packet carries");
  EXPECT_EQ(cap->count("protocol_send_vectored"), 0u);
  EXPECT_EQ(transport->next_request_id.load(), start);  // no id used up
  {
    // The inner block gives the mutex back before the next send, which registers its own entry.
    std::lock_guard lock(transport->pending->mutex);
    EXPECT_TRUE(transport->pending->entries.empty());
  }
  auto largest = send(Bytes(MAX_PAYLOAD, 1));
  ASSERT_TRUE(largest);
  // The refused request took no id, so the first accepted one gets start + 1.
  EXPECT_EQ(largest->request_id, static_cast<std::uint8_t>(start + 1));
  auto frame = device_frame();
  EXPECT_EQ(frame.payload.size(), MAX_PAYLOAD);
  EXPECT_EQ(frame.length(), MAX_PAYLOAD);
}

// Slices of 2 and 5 bytes must arrive as one frame of length 7, in slice order and with both flag
// bits clear.
TEST_F(ExchangeTest, SlicesGoOutAsOneFrameInOrder) {
  auto op = [](Transport& t) -> asio::awaitable<tl::expected<PendingRequest, TransportError>> {
    Bytes a{1, 2};
    Bytes b{3, 4, 5, 6, 7};
    ByteSlice slices[] = {a, b};
    auto send = protocol_send_vectored(t, slices);
    co_return co_await std::move(send);
  };
  auto pending = block_on(op(*transport));
  ASSERT_TRUE(pending);
  auto frame = device_frame();
  EXPECT_EQ(frame.length(), 7);
  EXPECT_EQ(frame.version(), 1);
  EXPECT_FALSE(frame.inner());
  EXPECT_FALSE(frame.overload());
  EXPECT_EQ(frame.payload, (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

// Ids wrap from 255 to 0; an id that comes back while an older request with it is held takes
// the entry over. The older request still gets what was routed to it, then Closed; releasing
// it leaves the newer request's entry alone.
TEST_F(ExchangeTest, IdWrapWhileAnOldRequestIsHeld) {
  // Starting at 254 gives the first request id 255, so the very next one wraps.
  transport->next_request_id.store(254);
  auto old = send({0x01, 0x00});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->request_id, 255);
  EXPECT_EQ(device_frame().request_id(), 255);
  device->send_frame(255, Bytes{0, 0, 0x01});
  // The reply has to be in the old request's queue before the takeover, or it could be routed to
  // the newer request instead.
  ASSERT_TRUE(eventually([&] { return old->replies.size() == 1; }));

  std::uint8_t last = 0;
  // These 255 requests use ids 0 to 254, each released at the end of its turn, which brings the
  // counter back to just before the id still held.
  for (int i = 0; i < 255; ++i) {
    auto p = send({0x01, 0x00});
    ASSERT_TRUE(p);
    last = p->request_id;
    if (i == 0) {
      EXPECT_EQ(p->request_id, 0);  // 255 wraps to 0
    }
  }
  EXPECT_EQ(last, 254);
  auto newer = send({0x01, 0x00});
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->request_id, 255);

  EXPECT_EQ(recv(*old), (Bytes{0, 0, 0x01}));
  EXPECT_EQ(recv(*old), tl::unexpected(TransportError::closed()));
  // Assigning an error destroys the old request. If its release removed the entry by id alone, the
  // reply sent below would find no taker.
  old = tl::unexpected(TransportError::closed());  // released after the takeover

  device->send_frame(255, Bytes{0, 0, 0x02});
  EXPECT_EQ(recv(*newer), (Bytes{0, 0, 0x02}));
}

// The transfer passes over frames with FLAG_INNER, whether they are empty or carry data, and
// returns the first frame without it. All three are still logged.
TEST_F(ExchangeTest, InterimFramesAreSkippedAndLogged) {
  ScopedCapture cap;
  ScriptedDevice dev(runtime->executor(), device, [](DeviceFrame f, DeviceEnd& end) -> asio::awaitable<void> {
    end.send_frame(f.request_id(), Bytes{}, FLAG_INNER);
    end.send_frame(f.request_id(), Bytes{0, 0, 9}, FLAG_INNER);
    end.send_frame(f.request_id(), Bytes{0, 0, 1, 2});
    co_return;
  });
  EXPECT_EQ(transfer({0x0B, 0x00}), (Bytes{0, 0, 1, 2}));
  auto events = cap->with_message("Received routed frame");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(text_field(events[0], "inner"), "true");
  EXPECT_EQ(text_field(events[1], "payload_len"), "3");
  EXPECT_EQ(text_field(events[2], "inner"), "false");
}

// Each interim frame starts the time-out again: here the reply comes well after one time-out
// from the request, but never a whole time-out after the frame before it.
TEST_F(ExchangeTest, InterimFramesRestartTheDeadline) {
  // Three interim frames and the reply come 600 ms apart. The reply arrives about 2400 ms after
  // the request, past the 1500 ms time-out, while each single gap stays well below it.
  transport->timeout = 1500ms;
  ScriptedDevice dev(runtime->executor(), device, [](DeviceFrame f, DeviceEnd& end) -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      co_await rt::sleep_for(600ms);
      end.send_frame(f.request_id(), Bytes{}, FLAG_INNER);
    }
    co_await rt::sleep_for(600ms);
    end.send_frame(f.request_id(), Bytes{0, 0, 7});
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer({0x0B, 0x00}), (Bytes{0, 0, 7}));
  EXPECT_GT(std::chrono::steady_clock::now() - started, 1500ms);
}

// The error carries the time-out that was in force, so its message can name it.
TEST_F(ExchangeTest, SilentDeviceWithATimeOutGivesTimeout) {
  transport->timeout = 50ms;
  ScriptedDevice dev(runtime->executor(), device, ScriptedDevice::silent());
  auto r = transfer({0x03, 0x00});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TransportError::timeout(50ms));
  EXPECT_EQ(r.error().message(), "No response from the device within 50ms");
}

// This test sets no time-out, so it ends the wait by cancelling. The request runs as a task of its
// own, which leaves the test thread free to watch it and to cancel.
TEST_F(ExchangeTest, SilentDeviceWithoutATimeOutWaitsUntilCancelled) {
  ScriptedDevice dev(runtime->executor(), device, ScriptedDevice::silent());
  auto waiting = spawn([](Transport& t) -> asio::awaitable<tl::expected<Bytes, TransportError>> {
    Bytes code{0x03, 0x00};
    ByteSlice slices[] = {code};
    auto op = protocol_transfer_vectored(t, slices);
    co_return co_await std::move(op);
  }(*transport));
  // Once the device has seen the frame, the request is out, so the pause that follows tests the
  // wait for a reply and not the send.
  ASSERT_TRUE(eventually([&] { return dev.frames_seen() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(waiting.is_finished());
  transport->cancel.cancel();
  auto r = waiting.join_blocking();
  // The outer result tells that the task itself finished; the inner one is the outcome of the
  // transfer.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, tl::unexpected(TransportError::closed()));
}

// The overload bit outranks the inner bit: a frame with both ends the request with an error
// instead of being skipped as interim.
TEST_F(ExchangeTest, OverloadBitFailsEvenWithTheInnerBit) {
  struct Case {
    const char* name;
    std::uint8_t flags;
  };
  for (auto c : {Case{"overload", FLAG_OVERLOAD}, Case{"overload and inner", FLAG_OVERLOAD | FLAG_INNER}}) {
    auto pending = send({0x0B, 0x00});
    ASSERT_TRUE(pending);
    // The request is read at the device's end first, to learn the id that the answer must carry.
    device->send_frame(device_frame().request_id(), Bytes{0, 0}, c.flags);
    EXPECT_EQ(recv(*pending), tl::unexpected(TransportError::overloaded())) << c.name;
  }
}

// Cancelling does not discard what was already routed. The queued reply is delivered first, and
// the next receive gives Closed.
TEST_F(ExchangeTest, ReplyQueuedBeforeTheCancellationIsStillDelivered) {
  auto pending = send({0x03, 0x00});
  ASSERT_TRUE(pending);
  device->send_frame(device_frame().request_id(), Bytes{0, 0, 5});
  // Without this wait, the cancellation could overtake the reply on its way to the queue.
  ASSERT_TRUE(eventually([&] { return pending->replies.size() == 1; }));
  transport->cancel.cancel();
  EXPECT_EQ(recv(*pending), (Bytes{0, 0, 5}));
  EXPECT_EQ(recv(*pending), tl::unexpected(TransportError::closed()));
}

// send_frame_with_timeout flushes the link here and sends no frame of its own. It obeys the
// transport's time-out when the flush stalls, and gives Closed once the transport has been shut
// down.
TEST_F(ExchangeTest, FlushWaitsForTheLinkToDrain) {
  auto flush = [](Transport& t) -> asio::awaitable<tl::expected<void, TransportError>> {
    auto op = send_frame_with_timeout(t);
    co_return co_await std::move(op);
  };
  EXPECT_TRUE(block_on(flush(*transport)));
  EXPECT_EQ(device->flushes(), 1u);
  EXPECT_FALSE(device->try_next_frame());  // the flush is not a frame on the wire

  transport->timeout = 50ms;
  device->stall_flushes(true);
  EXPECT_EQ(block_on(flush(*transport)), tl::unexpected(TransportError::timeout(50ms)));
  device->stall_flushes(false);

  block_on(shutdown_transport(*transport));
  EXPECT_EQ(block_on(flush(*transport)), tl::unexpected(TransportError::closed()));
}

}  // namespace
