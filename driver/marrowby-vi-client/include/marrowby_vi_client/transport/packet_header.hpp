#pragma once
// The 4-byte header in front of every frame, kept as the raw little-endian word:
// bits 0-3 version, 4 inner (interim frame), 5 overload, 6-7 reserved, 8-15 request id,
// 16-31 payload length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace marrowby_vi_client::transport {

inline constexpr std::uint8_t PACKET_VERSION = 1;
inline constexpr std::size_t HEADER_SIZE = 4;
// The largest payload the client sends in one frame (a 4192-byte frame).
inline constexpr std::size_t MAX_PAYLOAD = 4188;

class PacketHeader {
 public:
  static constexpr std::uint32_t INNER_BIT = 0x10;
  static constexpr std::uint32_t OVERLOAD_BIT = 0x20;

  constexpr PacketHeader() = default;
  constexpr explicit PacketHeader(std::uint32_t word) : word_(word) {}
  // The header of a request the client sends: version 1, no flags.
  static constexpr PacketHeader request(std::uint8_t request_id, std::uint16_t length) {
    return PacketHeader(PACKET_VERSION | (std::uint32_t{request_id} << 8) | (std::uint32_t{length} << 16));
  }
  static constexpr PacketHeader from_bytes(const std::uint8_t* b) {
    return PacketHeader(std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                        (std::uint32_t{b[3]} << 24));
  }

  constexpr std::uint32_t word() const { return word_; }
  constexpr std::uint8_t control() const { return static_cast<std::uint8_t>(word_ & 0xFF); }
  constexpr std::uint8_t version() const { return static_cast<std::uint8_t>(word_ & 0x0F); }
  constexpr bool inner() const { return (word_ & INNER_BIT) != 0; }
  constexpr bool overload() const { return (word_ & OVERLOAD_BIT) != 0; }
  constexpr std::uint8_t request_id() const { return static_cast<std::uint8_t>((word_ >> 8) & 0xFF); }
  constexpr std::uint16_t length() const { return static_cast<std::uint16_t>(word_ >> 16); }
  constexpr std::array<std::uint8_t, 4> bytes() const {
    return {static_cast<std::uint8_t>(word_), static_cast<std::uint8_t>(word_ >> 8),
            static_cast<std::uint8_t>(word_ >> 16), static_cast<std::uint8_t>(word_ >> 24)};
  }

  // PacketHeader { version: 1, inner: false, overload: false, request_id: 42, length: 3 }
  std::string log_form() const;
  // The same, one field per line.
  std::string pretty() const;

  friend constexpr bool operator==(PacketHeader, PacketHeader) = default;

 private:
  std::uint32_t word_ = 0;
};

}  // namespace marrowby_vi_client::transport
