#pragma once
// The request operations every device request travels through: send a payload as a frame with
// a fresh request id, wait for the frames routed back to that id, both in one step, and wait
// until everything queued has been written.
#include "marrowby_vi_client/protocol/transport_error.hpp"
#include "marrowby_vi_client/transport/frame.hpp"
#include "marrowby_vi_client/transport/transport.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace marrowby_vi_client::protocol {

using transport::ByteSlice;
using Bytes = std::vector<std::uint8_t>;

// One request in flight. While it is held every frame carrying its id reaches it; releasing it
// closes its reply channel (discarding what is queued there) and removes its table entry, if
// the entry is still its own (a newer request may have taken the id over).
class PendingRequest {
 public:
  PendingRequest(std::optional<std::chrono::nanoseconds> timeout, platform::runtime::Receiver<transport::RoutedFrame> replies,
                 platform::runtime::CancellationToken cancel, std::shared_ptr<transport::PendingRequests> table,
                 std::uint8_t request_id, std::uint64_t generation);
  PendingRequest(PendingRequest&& other) noexcept = default;
  PendingRequest& operator=(PendingRequest&& other) noexcept;
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest();

  std::optional<std::chrono::nanoseconds> timeout;  // the transport's, when the request was sent
  platform::runtime::Receiver<transport::RoutedFrame> replies;
  platform::runtime::CancellationToken cancel;
  struct Registration {
    std::shared_ptr<transport::PendingRequests> table;
    std::uint8_t request_id = 0;
    std::uint64_t generation = 0;
  } registration;
  std::uint8_t request_id = 0;

 private:
  friend asio::awaitable<tl::expected<Bytes, TransportError>> recv_routed_frame(PendingRequest& pending);
  void release();
  // Kept across waits, so waiting for a further reply registers nothing anew.
  std::shared_ptr<platform::runtime::Waker> waker_;
  platform::runtime::Registration on_reply_;
  platform::runtime::Registration on_cancel_;
};

// Sends one request; does not wait for its reply. PayloadTooLarge (before anything else) when
// the slices add up to more than MAX_PAYLOAD; Closed when the write task has ended. The slices
// must stay valid until the operation completes.
asio::awaitable<tl::expected<PendingRequest, TransportError>> protocol_send_vectored(transport::Transport& transport,
                                                                                      std::span<const ByteSlice> payload);

// Sends one request and returns the payload of its reply.
asio::awaitable<tl::expected<Bytes, TransportError>> protocol_transfer_vectored(transport::Transport& transport,
                                                                                std::span<const ByteSlice> payload);

// The next reply to `pending`: a frame already routed comes first even when the transport has
// been cancelled; interim frames are skipped and restart the time-out; the overload bit fails
// with Overloaded; a closed reply channel or a cancelled transport gives Closed.
asio::awaitable<tl::expected<Bytes, TransportError>> recv_routed_frame(PendingRequest& pending);

// Queues an empty frame (a flush) and waits, within the transport's time-out when it has one,
// until it and everything before it has been written.
asio::awaitable<tl::expected<void, TransportError>> send_frame_with_timeout(transport::Transport& transport);

// The payload slices as the debug log shows them: [[0, 25], []].
std::string payload_log_form(std::span<const ByteSlice> payload);

}  // namespace marrowby_vi_client::protocol
