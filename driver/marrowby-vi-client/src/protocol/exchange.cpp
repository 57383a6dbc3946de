/*
 * Sends requests over a transport and waits for their replies. A send registers a reply channel
 * under a fresh request id, queues the frame and hands back a PendingRequest; the receive step
 * then waits on that channel until a final frame, an overload, a time-out or the end of the
 * connection. The PendingRequest owns the table entry, so letting go of it is what unregisters the
 * request. A separate flush waits until the frames queued before it have gone out.
 */
#include "marrowby_vi_client/protocol/exchange.hpp"

#include "platform/log/log.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::protocol {

namespace rt = platform::runtime;
using transport::MAX_PAYLOAD;
using transport::PacketHeader;
using transport::RoutedFrame;
using transport::WriteRequest;

namespace {
constexpr const char* kTarget = "marrowby_vi_client::protocol";
}

PendingRequest::PendingRequest(std::optional<std::chrono::nanoseconds> timeout_, rt::Receiver<RoutedFrame> replies_,
                               rt::CancellationToken cancel_, std::shared_ptr<transport::PendingRequests> table,
                               std::uint8_t request_id_, std::uint64_t generation)
    : timeout(timeout_),
      replies(std::move(replies_)),
      cancel(std::move(cancel_)),
      registration{std::move(table), request_id_, generation},
      request_id(request_id_) {}

// Gives up the request held here before taking over the other one, otherwise the old table entry
// would stay behind with no owner. The watches move together with the waker they signal.
PendingRequest& PendingRequest::operator=(PendingRequest&& o) noexcept {
  if (this == &o) return *this;
  release();
  on_reply_ = std::move(o.on_reply_);
  on_cancel_ = std::move(o.on_cancel_);
  waker_ = std::move(o.waker_);
  timeout = o.timeout;
  replies = std::move(o.replies);
  cancel = o.cancel;
  registration = std::move(o.registration);
  request_id = o.request_id;
  return *this;
}

PendingRequest::~PendingRequest() { release(); }

// Drops the watches before the waker and the channel they are tied to. Moving the table pointer
// out leaves it null, so a second call, or the destructor after a move, doesn't remove anything.
// The generation matters when the same id has been handed out again 256 requests later: the newer
// entry then stays.
void PendingRequest::release() {
  on_reply_ = {};
  on_cancel_ = {};
  waker_.reset();
  replies.close();
  if (auto table = std::move(registration.table)) table->remove(registration.request_id, registration.generation);
}

namespace {

std::size_t payload_length(std::span<const ByteSlice> payload) {
  std::size_t total = 0;
  for (const auto& s : payload) total += s.size();
  return total;
}

// The request code the payload opens with, in its text form.
std::string payload_code_text(std::span<const ByteSlice> payload) {
  // The two code bytes may lie in different slices, for example slices of 1 and 5 bytes, so they
  // are gathered across slice borders.
  std::uint8_t code[2];
  std::size_t have = 0;
  for (const auto& s : payload) {
    for (std::size_t i = 0; i < s.size() && have < 2; ++i) code[have++] = s[i];
    if (have == 2) break;
  }
  if (have < 2) return "none";
  return format_request_code(RequestCode::from_bytes(code[0], code[1]));
}

}  // namespace

// Keeps the slice borders visible: slices {1, 2} and {3} give "[[1, 2], [3]]", and no slices give
// "[]". Every byte is printed, so mind what the payload holds before logging it.
std::string payload_log_form(std::span<const ByteSlice> payload) {
  std::string out = "[";
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("[{}]", fmt::join(payload[i], ", "));
  }
  out += "]";
  return out;
}

// Returns once the frame is queued, not once it is written. The coroutine starts only when
// awaited, so the slices must live until then; they are built into the frame before the first
// suspension.
asio::awaitable<tl::expected<PendingRequest, TransportError>> protocol_send_vectored(transport::Transport& transport,
                                                                                      std::span<const ByteSlice> payload) {
  std::size_t total = 0;
  for (const auto& s : payload) total += s.size();
  if (total > MAX_PAYLOAD) co_return tl::unexpected(TransportError::payload_too_large(total));
  if (!transport) co_return tl::unexpected(TransportError::closed());  // moved from

  std::uint8_t id = transport.take_request_id();
  auto [replies_tx, replies_rx] = rt::unbounded_channel<RoutedFrame>();
  // Registered before the frame is queued, since a fast reply could otherwise arrive with no entry
  // to route it to.
  std::uint64_t generation = transport.pending->insert(id, std::move(replies_tx));
  // The size check above makes the cast lossless: at most 4188, well within 16 bits.
  auto header = PacketHeader::request(id, static_cast<std::uint16_t>(total));
  MVI_TRACE(kTarget, "protocol_send_vectored", {"header", header.log_form()});
  auto frame = transport::build_frame(id, payload);
  // Takes ownership of the entry before the wait below, so a failed send or an abandoned coroutine
  // still unregisters the request.
  PendingRequest pending(transport.timeout, std::move(replies_rx), transport.cancel, transport.pending, id, generation);

  auto send = transport.writer.send(WriteRequest{std::move(frame), {}});
  bool queued = co_await std::move(send);
  if (!queued) co_return tl::unexpected(TransportError::closed());
  co_return std::move(pending);
}

asio::awaitable<tl::expected<Bytes, TransportError>> protocol_transfer_vectored(transport::Transport& transport,
                                                                                std::span<const ByteSlice> payload) {
  // The code and the length only: a body can hold secrets (the network settings' passwords).
  MVI_DEBUG(kTarget, "protocol_transfer_vectored", {"code", payload_code_text(payload)}, {"length", payload_length(payload)});
  auto send = protocol_send_vectored(transport, payload);
  auto pending = co_await std::move(send);
  if (!pending) co_return tl::unexpected(pending.error());
  auto recv = recv_routed_frame(*pending);
  auto reply = co_await std::move(recv);
  // Runs after errors too, so a reply that comes after a time-out finds no entry of this request.
  pending = tl::unexpected(TransportError::closed());  // releases the request before returning
  co_return reply;
}

// Waits for the final frame of one request. The caller keeps `pending` alive throughout. A
// time-out leaves the request registered, so the caller may wait again or release it.
asio::awaitable<tl::expected<Bytes, TransportError>> recv_routed_frame(PendingRequest& pending) {
  // The watches are set up on the first call and reused by later ones.
  if (!pending.waker_) {
    pending.waker_ = std::make_shared<rt::Waker>();
    pending.on_reply_ = pending.replies.watch(pending.waker_);
    pending.on_cancel_ = pending.cancel.watch(pending.waker_);
  }
  auto waker = pending.waker_;
  for (;;) {
    rt::Deadline deadline;
    // Each frame gets a fresh deadline: with a time-out of 2 s, an interim frame after 1.5 s
    // extends the wait to 3.5 s from the start.
    if (pending.timeout) deadline = rt::deadline_after(*pending.timeout);
    std::optional<RoutedFrame> frame;
    bool closed = false;
    bool timed_out = false;
    for (;;) {
      // The reply channel first: a frame routed before the cancellation is still delivered.
      auto status = pending.replies.try_recv(frame);
      if (status == rt::RecvStatus::Value) break;
      if (status == rt::RecvStatus::Closed || pending.cancel.is_cancelled()) {
        closed = true;
        break;
      }
      // Checked after the channel, so a reply already there when the deadline passes is still
      // delivered.
      if (deadline && rt::Clock::now() >= *deadline) {
        timed_out = true;
        break;
      }
      // A wake only means that something may have changed; the loop checks channel, cancellation
      // and deadline again.
      co_await waker->wait(deadline);
    }
    if (closed) co_return tl::unexpected(TransportError::closed());
    if (timed_out) co_return tl::unexpected(TransportError::timeout(*pending.timeout));
    MVI_DEBUG(kTarget, "Received routed frame", {"request_id", pending.request_id}, {"inner", frame->header.inner()},
              {"payload_len", frame->payload.size()});
    // Tested before the inner bit, so an overload ends the wait even on an interim frame.
    if (frame->header.overload()) co_return tl::unexpected(TransportError::overloaded());
    // An interim frame's payload is dropped; it only shows that the request is still being worked
    // on.
    if (frame->header.inner()) continue;
    co_return std::move(frame->payload);
  }
}

// Despite its name this sends no payload: it queues an empty frame, the flush, and waits for its
// ack. After a time-out the flush stays in the queue.
asio::awaitable<tl::expected<void, TransportError>> send_frame_with_timeout(transport::Transport& transport) {
  if (!transport) co_return tl::unexpected(TransportError::closed());  // moved from
  auto timeout = transport.timeout;
  auto [ack_tx, ack_rx] = rt::oneshot<bool>();
  auto send = transport.writer.send(WriteRequest{{}, std::move(ack_tx)});
  bool queued = co_await std::move(send);
  if (!queued) co_return tl::unexpected(TransportError::closed());
  rt::Deadline deadline;
  // The clock starts once the flush is queued, so time spent waiting to queue it doesn't count.
  if (timeout) deadline = rt::deadline_after(*timeout);
  auto waker = std::make_shared<rt::Waker>();
  auto on_ack = ack_rx.watch(waker);
  while (!ack_rx.is_ready()) {
    if (deadline && rt::Clock::now() >= *deadline) co_return tl::unexpected(TransportError::timeout(*timeout));
    co_await waker->wait(deadline);
  }
  // Ready with nothing to take means that no ack came, which is reported as a closed connection.
  if (!ack_rx.try_take()) co_return tl::unexpected(TransportError::closed());
  co_return tl::expected<void, TransportError>{};
}

}  // namespace marrowby_vi_client::protocol
