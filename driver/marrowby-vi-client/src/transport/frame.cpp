#include "marrowby_vi_client/transport/frame.hpp"

#include "platform/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace marrowby_vi_client::transport {

namespace {
constexpr const char* kTarget = "marrowby_vi_client::transport";
}

std::string PacketHeader::log_form() const {
  return fmt::format("PacketHeader {{ version: {}, inner: {}, overload: {}, request_id: {}, length: {} }}", version(),
                     inner(), overload(), request_id(), length());
}

std::string PacketHeader::pretty() const {
  return fmt::format(
      "PacketHeader {{\n    version: {},\n    inner: {},\n    overload: {},\n    request_id: {},\n    length: {},\n}}",
      version(), inner(), overload(), request_id(), length());
}

std::vector<std::uint8_t> build_frame(std::uint8_t request_id, std::span<const ByteSlice> payload) {
  std::size_t total = 0;
  for (const auto& s : payload) total += s.size();
  std::vector<std::uint8_t> frame(HEADER_SIZE + total);
  auto header = PacketHeader::request(request_id, static_cast<std::uint16_t>(total)).bytes();
  std::memcpy(frame.data(), header.data(), HEADER_SIZE);
  std::size_t at = HEADER_SIZE;
  for (const auto& s : payload) {
    if (!s.empty()) std::memcpy(frame.data() + at, s.data(), s.size());
    at += s.size();
  }
  return frame;
}

TakeResult take_frame(std::vector<std::uint8_t>& buffer) {
  if (buffer.size() < HEADER_SIZE) return NeedMore{};
  PacketHeader header = PacketHeader::from_bytes(buffer.data());
  if (header.version() != PACKET_VERSION) {
    MVI_ERROR(kTarget, "Discarding data with the wrong packet version", {"version", header.version()},
              {"discarded", buffer.size()});
    buffer.clear();
    return Discarded{};
  }
  std::size_t frame_size = HEADER_SIZE + header.length();
  if (buffer.size() < frame_size) return NeedMore{};
  Frame frame{header, std::vector<std::uint8_t>(buffer.begin() + HEADER_SIZE, buffer.begin() + frame_size)};
  buffer.erase(buffer.begin(), buffer.begin() + frame_size);
  return frame;
}

}  // namespace marrowby_vi_client::transport
