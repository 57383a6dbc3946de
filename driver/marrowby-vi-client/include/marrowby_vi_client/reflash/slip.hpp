#pragma once
// SLIP framing of the chip's ROM serial loader: 0xC0 ends every packet, 0xC0 and 0xDB inside
// are sent as DB DC and DB DD.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marrowby_vi_client::reflash {

inline constexpr std::uint8_t kSlipEnd = 0xC0;
inline constexpr std::uint8_t kSlipEsc = 0xDB;
inline constexpr std::uint8_t kSlipEscEnd = 0xDC;
inline constexpr std::uint8_t kSlipEscEsc = 0xDD;

// The packet as it goes on the line, with a delimiter before and after.
std::vector<std::uint8_t> slip_encode(std::span<const std::uint8_t> packet);

// Reassembles packets from the bytes of the line, in whatever pieces they arrive. Bytes
// before the first delimiter (the ROM's boot banner) and packets with a broken escape are
// dropped.
class SlipDecoder {
 public:
  // Feeds one byte; a packet when this byte completed one.
  std::optional<std::vector<std::uint8_t>> push(std::uint8_t byte);

 private:
  enum class State { Outside, Inside, Escape, Broken };
  State state_ = State::Outside;
  std::vector<std::uint8_t> packet_;
};

}  // namespace marrowby_vi_client::reflash
