#pragma once
// The one place the typed requests meet the transport: send a code and a body as one request,
// get the reply payload back, and split its two-byte head.
#include "marrowby_vi_client/transport/request_code.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_client/transport/transport_error.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marrowby_vi_client::protocol::detail {

using Bytes = std::vector<std::uint8_t>;

// Request codes the app sends: module in the low byte, request in the high byte.
namespace codes {
inline constexpr std::uint16_t GET_VERSIONS = 0x0300;
inline constexpr std::uint16_t RESTART_INTO_BOOT = 0x0800;
inline constexpr std::uint16_t RESTART = 0x0900;
inline constexpr std::uint16_t PREPARE_UPDATE = 0x0A00;
inline constexpr std::uint16_t WRITE_UPDATE_BLOCK = 0x0B00;
inline constexpr std::uint16_t FINALISE_UPDATE = 0x0C00;
inline constexpr std::uint16_t GET_SYSTEM_INFO = 0x1200;
inline constexpr std::uint16_t GET_ENDPOINTS = 0x1800;
inline constexpr std::uint16_t GET_BOOT_IMAGES = 0x1900;
inline constexpr std::uint16_t GET_NETWORK_SETTINGS = 0x1B00;
inline constexpr std::uint16_t SET_NETWORK_SETTINGS = 0x1C00;
inline constexpr std::uint16_t RESET_NETWORK_SETTINGS = 0x1D00;
inline constexpr std::uint16_t IDENTIFY = 0x1E00;
inline constexpr std::uint16_t GET_FIRMWARE_STATE = 0x2300;
inline constexpr std::uint16_t GET_LAST_UPDATE = 0x2500;
inline constexpr std::uint16_t GET_STORE_USAGE = 0x0904;
inline constexpr std::uint16_t ERASE_STORAGE = 0x0A04;
}  // namespace codes

transport::RequestCode request_code(std::uint16_t raw);

// The request's code and body go out as two pieces of one frame.
asio::awaitable<tl::expected<Bytes, transport::TransportError>> transfer(transport::Transport& transport, std::uint16_t code,
                                                                        std::span<const std::uint8_t> body);

// Sends a request without waiting for its reply, then waits for the reply no longer than
// `wait`: none when the wait passed first.
asio::awaitable<tl::expected<transport::PendingRequest, transport::TransportError>> send(transport::Transport& transport,
                                                                                       std::uint16_t code,
                                                                                       std::span<const std::uint8_t> body);
asio::awaitable<std::optional<tl::expected<Bytes, transport::TransportError>>> receive_within(transport::PendingRequest& pending,
                                                                                            std::chrono::milliseconds wait);

// The end of a connection whose device restarts: flush what was queued (for no longer than
// `wait`, the device may be gone already), then shut the transport down.
asio::awaitable<void> flush_and_shut_down(transport::Transport& transport, std::chrono::milliseconds wait);

struct ReplyHead {
  std::uint8_t status;
  std::span<const std::uint8_t> rest;  // the body on success, the detail on a refusal
};

// A reply shorter than its two-byte head is InvalidFrame.
tl::expected<ReplyHead, transport::TransportError> split_reply(const Bytes& reply);

transport::TransportError invalid_frame();

}  // namespace marrowby_vi_client::protocol::detail
