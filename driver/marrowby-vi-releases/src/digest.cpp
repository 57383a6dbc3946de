/*
 * Hashes a buffer with OpenSSL and compares the hexadecimal text with the digest a release record
 * names.
 */
#include "marrowby_vi_releases/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace marrowby_vi_releases {

namespace {
// Fetched once: the provider look-up costs more than hashing a manifest.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_md(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("SHA-256 is not available");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    // High half first, so byte 0xa7 becomes 'a' then '7'.
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 0x0f];
  }
  return out;
}

bool sha256_differs(std::optional<std::string_view> expected, std::span<const std::uint8_t> bytes) {
  if (!expected) return false;
  std::string actual = sha256_hex(bytes);
  // Has to precede the loop, which indexes the expected text by the positions of the computed one.
  if (expected->size() != actual.size()) return true;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Only the expected side is lowered, because sha256_hex writes lower case; "AB" therefore
    // matches "ab".
    if (lower_ascii((*expected)[i]) != actual[i]) return true;
  }
  return false;
}

}  // namespace marrowby_vi_releases
