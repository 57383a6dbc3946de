#pragma once
// The chip maker's application image format, as far as a bootloader image needs it: a
// 24-byte header (magic 0xE9, segment count, chip ID, the "hash appended" flag), segments of
// (load address, length, bytes), a checksum byte at the end of a 16-byte boundary, and the
// SHA-256 of everything before it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

namespace testkit::rom_loader {

// A synthetic bootloader of `total` bytes (a multiple of 16 plus 32): three segments, chip ID
// 9, its SHA-256 appended. `seed` varies the contents.
std::vector<std::uint8_t> make_bootloader_image(std::size_t total = 22592, unsigned seed = 1);

// The appended digest of the image at the start of `flash`, as the bootloader reports it once
// it runs: none when the image is not one that would boot (bad magic, checksum or digest).
std::optional<std::array<std::uint8_t, 32>> booted_image_digest(std::span<const std::uint8_t> flash);

// The serial number the firmware reports: the version-5 UUID of the six MAC bytes in `ns`,
// "xxxxxxxx-xxxx-5xxx-yxxx-xxxxxxxxxxxx".
std::string device_id_serial(const std::array<std::uint8_t, 16>& ns, const std::array<std::uint8_t, 6>& mac);

}  // namespace testkit::rom_loader
