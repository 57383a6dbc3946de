#pragma once
// Firmware images the simulated vehicle interface takes: an image of 16 bytes or more opens
// with a version header ("EFU2", then the version at bytes 8-15), so the device boots it as
// that version after an accepted update.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace testkit::vehicle_interface {

// `size` bytes that differ from block to block, headed by `version` when there is room.
inline std::vector<std::uint8_t> firmware_image(std::size_t size, std::uint16_t major = 1, std::uint16_t minor = 0, std::uint32_t patch = 0) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 3840) & 0xFF);
  if (size >= 16) {
    const std::uint8_t head[16] = {'E', 'F', 'U', '2', 0, 0, 0, 0,
                                   static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(major >> 8),
                                   static_cast<std::uint8_t>(minor), static_cast<std::uint8_t>(minor >> 8),
                                   static_cast<std::uint8_t>(patch), static_cast<std::uint8_t>(patch >> 8),
                                   static_cast<std::uint8_t>(patch >> 16), static_cast<std::uint8_t>(patch >> 24)};
    std::copy(std::begin(head), std::end(head), b.begin());
  }
  return b;
}

}  // namespace testkit::vehicle_interface
