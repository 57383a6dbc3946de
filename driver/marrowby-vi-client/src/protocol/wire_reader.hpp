#pragma once
// A reader over reply bytes that checks every read against the end of the buffer. Reads past
// the end, or a varint that breaks its width rule, give none and leave the position alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace marrowby_vi_client::protocol::detail {

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::optional<std::uint8_t> u8() {
    if (pos_ >= bytes_.size()) return std::nullopt;
    return bytes_[pos_++];
  }

  // Unsigned LEB128 of at most 5 bytes; the fifth must be below 16 (so it fits 32 bits).
  std::optional<std::uint32_t> varint_u32() {
    auto v = varint(5, 16);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }

  // Unsigned LEB128 of at most 3 bytes; the third must be below 4 (so it fits 16 bits).
  std::optional<std::uint16_t> varint_u16() {
    auto v = varint(3, 4);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
  }

  // Little-endian fixed-width reads.
  std::optional<std::uint16_t> le_u16() {
    if (remaining() < 2) return std::nullopt;
    std::uint16_t v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::optional<std::uint32_t> le_u32() {
    if (remaining() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }

 private:
  std::optional<std::uint64_t> varint(int max_bytes, std::uint8_t last_limit) {
    std::uint64_t value = 0;
    std::size_t at = pos_;
    for (int i = 0; i < max_bytes; ++i) {
      if (at >= bytes_.size()) return std::nullopt;
      std::uint8_t b = bytes_[at++];
      if (i == max_bytes - 1 && b >= last_limit) return std::nullopt;
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) {
        pos_ = at;
        return value;
      }
    }
    return std::nullopt;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace marrowby_vi_client::protocol::detail
