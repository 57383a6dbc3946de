#pragma once
// Frames as the device sees them: cut out of what the host wrote and built for the host.
// Written from the device's side on purpose, so tests do not check the client with its own code.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace testkit::link {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t FLAG_INNER = 0x10;
inline constexpr std::uint8_t FLAG_OVERLOAD = 0x20;

struct DeviceFrame {
  std::uint32_t word = 0;  // the header as a little-endian word
  Bytes payload;

  std::uint8_t version() const { return word & 0x0F; }
  bool inner() const { return (word & FLAG_INNER) != 0; }
  bool overload() const { return (word & FLAG_OVERLOAD) != 0; }
  std::uint8_t request_id() const { return static_cast<std::uint8_t>(word >> 8); }
  std::uint16_t length() const { return static_cast<std::uint16_t>(word >> 16); }
  // The request code: module in the low byte, request in the high byte (0 when shorter than 2).
  std::uint16_t request_code() const {
    return payload.size() < 2 ? 0 : static_cast<std::uint16_t>(payload[0] | (payload[1] << 8));
  }
};

// A frame for the host: control byte (version | flags), request id, 16-bit length, payload.
Bytes encode_device_frame(std::uint8_t request_id, std::span<const std::uint8_t> payload, std::uint8_t flags = 0,
                          std::uint8_t version = 1);

// Cuts the host's byte stream into frames. A header with another version than 1 drops what is
// buffered (counted in `discarded_bytes`).
class DeviceFrameCutter {
 public:
  void push(std::span<const std::uint8_t> bytes);
  std::optional<DeviceFrame> next();
  std::size_t buffered() const { return buffer_.size() - start_; }
  std::size_t discarded_bytes() const { return discarded_; }

 private:
  Bytes buffer_;
  std::size_t start_ = 0;
  std::size_t discarded_ = 0;
};

}  // namespace testkit::link
