/*
 * Encodes frames with a 4-byte header and cuts them back out of a byte stream, where push()
 * appends to one buffer and next() moves start_ past each frame it returns.
 */
#include "testkit/link/device_frame.hpp"

namespace testkit::link {

Bytes encode_device_frame(std::uint8_t request_id, std::span<const std::uint8_t> payload, std::uint8_t flags,
                          std::uint8_t version) {
  Bytes out;
  out.reserve(4 + payload.size());
  out.push_back(static_cast<std::uint8_t>((version & 0x0F) | (flags & 0xF0)));
  out.push_back(request_id);
  out.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void DeviceFrameCutter::push(std::span<const std::uint8_t> bytes) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<DeviceFrame> DeviceFrameCutter::next() {
  std::size_t available = buffer_.size() - start_;
  if (available < 4) return std::nullopt;
  const std::uint8_t* p = buffer_.data() + start_;
  if ((p[0] & 0x0F) != 1) {
    discarded_ += available;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  std::size_t length = p[2] | (p[3] << 8);
  // Nothing is consumed until the whole frame is there, so a later push can complete it. The
  // header 11 05 03 00 has length 3 and needs 7 bytes.
  if (available < 4 + length) return std::nullopt;
  DeviceFrame frame;
  frame.word = static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
  frame.payload.assign(p + 4, p + 4 + length);
  start_ += 4 + length;
  // Compacts only once more than 65536 bytes and over half of the buffer are used up, which keeps
  // moves rare and small: with start_ at 70000 of 100000, 30000 bytes move.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return frame;
}

}  // namespace testkit::link
