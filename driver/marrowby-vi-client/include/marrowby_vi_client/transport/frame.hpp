#pragma once
// Building frames to send, and cutting frames out of the byte stream from the device.
#include "marrowby_vi_client/transport/packet_header.hpp"

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace marrowby_vi_client::transport {

using ByteSlice = std::span<const std::uint8_t>;

// One frame in one allocation: the header (version 1, no flags, `request_id`, the slices' total
// length) and the slices in order. The caller has held the total against MAX_PAYLOAD.
std::vector<std::uint8_t> build_frame(std::uint8_t request_id, std::span<const ByteSlice> payload);

struct Frame {
  PacketHeader header;
  std::vector<std::uint8_t> payload;
};
struct NeedMore {};
struct Discarded {};
using TakeResult = std::variant<Frame, NeedMore, Discarded>;

// Takes the next whole frame off the front of `buffer`. A header with a packet version other
// than 1 empties the whole buffer (logged) and answers Discarded.
TakeResult take_frame(std::vector<std::uint8_t>& buffer);

}  // namespace marrowby_vi_client::transport
