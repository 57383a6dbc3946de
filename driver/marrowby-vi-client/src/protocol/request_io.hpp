#pragma once
// The one place the typed requests meet the request operations: send a code and a body as one
// request, get the reply payload back, and split its two-byte head.
#include "marrowby_vi_client/protocol/exchange.hpp"
#include "marrowby_vi_client/protocol/request_code.hpp"
#include "marrowby_vi_client/protocol/transport_error.hpp"
#include "marrowby_vi_client/transport/transport.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marrowby_vi_client::protocol::detail {

// The request's code and body go out as two pieces of one frame.
asio::awaitable<tl::expected<Bytes, TransportError>> transfer(transport::Transport& transport, RequestCode code,
                                                              std::span<const std::uint8_t> body);

// Sends a request without waiting for its reply.
asio::awaitable<tl::expected<PendingRequest, TransportError>> send(transport::Transport& transport, RequestCode code,
                                                                  std::span<const std::uint8_t> body);
// Waits for the reply no longer than `wait`: none when the wait passed first.
asio::awaitable<std::optional<tl::expected<Bytes, TransportError>>> receive_within(PendingRequest& pending,
                                                                                  std::chrono::milliseconds wait);
// Sends a request and waits for its reply, the whole no longer than `wait` counted from the
// moment it is handed over: time spent waiting for room in a full write queue counts too. None
// when the wait passed first, queued or not.
asio::awaitable<std::optional<tl::expected<Bytes, TransportError>>> transfer_within(transport::Transport& transport,
                                                                                   RequestCode code,
                                                                                   std::span<const std::uint8_t> body,
                                                                                   std::chrono::milliseconds wait);

// The end of a connection whose device restarts: flush what was queued (for no longer than
// `wait`: the device may be gone already), then shut the transport down.
asio::awaitable<void> flush_and_shut_down(transport::Transport& transport, std::chrono::milliseconds wait);

struct ReplyHead {
  std::uint8_t status;
  std::span<const std::uint8_t> rest;  // the body on success, the detail on a refusal
};

// A reply shorter than its two-byte head is InvalidFrame.
tl::expected<ReplyHead, TransportError> split_reply(const Bytes& reply);

inline TransportError invalid_frame() { return TransportError::invalid_frame(); }

}  // namespace marrowby_vi_client::protocol::detail
