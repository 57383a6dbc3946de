/*
 * Accepts bytes as a bootloader image when their last 32 bytes are the SHA-256 of all bytes before
 * them, and keeps that digest beside the shared bytes.
 */
#include "marrowby_vi_client/reflash/bootloader_image.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace marrowby_vi_client::reflash {

std::optional<BootloaderImage> BootloaderImage::from_bytes(std::vector<std::uint8_t> bytes) {
  // At least one byte must precede the digest, so 33 bytes is the shortest input.
  if (bytes.size() <= 32) return std::nullopt;
  const std::size_t body = bytes.size() - 32;
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), body, digest.data(), &len, EVP_sha256(), nullptr);
  if (len != 32 || !std::equal(digest.begin(), digest.end(), bytes.begin() + static_cast<long>(body))) {
    return std::nullopt;
  }
  BootloaderImage image;
  image.sha256 = digest;
  image.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return image;
}

}  // namespace marrowby_vi_client::reflash
