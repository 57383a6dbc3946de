#pragma once
// The device's request-layout table: read from its GetEndpoints reply, and checked before the
// requests whose layout this client was built for, so a device whose firmware lays one out
// differently is never sent bytes it would misread.
#include "marrowby_vi_client/protocol/request_layouts.hpp"
#include "marrowby_vi_client/protocol/system/system_request_error.hpp"
#include "marrowby_vi_client/protocol/request_code.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_client/protocol/transport_error.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <span>

namespace marrowby_vi_client::protocol {

// The layouts this client was built for.
namespace layout {
inline constexpr std::uint32_t GET_BOOT_IMAGES = 0x72386E9F;
inline constexpr std::uint32_t GET_FIRMWARE_STATE = 0xD1C58BC8;
inline constexpr std::uint32_t GET_LAST_UPDATE = 0xFB24CD01;
inline constexpr std::uint32_t IDENTIFY = 0x84BC9ABA;
inline constexpr std::uint32_t GET_NETWORK_SETTINGS = 0xCFE1155B;
inline constexpr std::uint32_t RESET_NETWORK_SETTINGS = 0xCFE1155B;
inline constexpr std::uint32_t SET_NETWORK_SETTINGS = 0x168AE293;
inline constexpr std::uint32_t GET_STORE_USAGE = 0x3437F9C7;
inline constexpr std::uint32_t ERASE_STORAGE = 0x84BC9ABA;
}  // namespace layout

// The body of a GetEndpoints reply (after the two-byte head): 6-byte records, at least one,
// filling it exactly; a later record for a code replaces an earlier one. Else InvalidFrame.
tl::expected<RequestLayouts, TransportError> parse_request_layouts(std::span<const std::uint8_t> body);

// Sends GetEndpoints and stores the table in the transport, replacing any earlier one. Run it
// while the caller holds the transport alone.
asio::awaitable<tl::expected<void, system::SystemRequestError>> read_request_layouts(transport::Transport& transport);

// Lets a request go when the transport holds no table (or an empty one), when the table lacks
// the code, or when it holds the expected fingerprint; else LayoutMismatch(code).
tl::expected<void, TransportError> check_request_layout(const transport::Transport& transport,
                                                                   RequestCode code, std::uint32_t expected);

}  // namespace marrowby_vi_client::protocol
