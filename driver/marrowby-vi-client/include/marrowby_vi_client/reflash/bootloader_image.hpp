#pragma once
// The bootloader image the app writes: an ESP32 image with its SHA-256 appended.
#include "marrowby_vi_client/reflash/mac_address.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace marrowby_vi_client::reflash {

struct BootloaderImage {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // the whole image, read-only
  std::array<std::uint8_t, 32> sha256{};  // of all but the last 32 bytes, which hold it too

  // The record of `bytes`, only when its last 32 bytes are the SHA-256 of the rest.
  static std::optional<BootloaderImage> from_bytes(std::vector<std::uint8_t> bytes);
};

// The bootloader this build carries, made once on first use and shared; null in a build
// without one, where the bootloader update is off.
const BootloaderImage* carried_bootloader();
// The namespace the firmware makes device IDs in; carried with the bootloader.
std::optional<Uuid> carried_device_id_namespace();

}  // namespace marrowby_vi_client::reflash
