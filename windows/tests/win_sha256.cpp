// SHA-256 through the system's BCrypt, standing in for OpenSSL (which has no mingw build here).
#include "installer_doubles.hpp"

#include <windows.h>
#include <bcrypt.h>

namespace marrowby_vi_gui::driver::testing_doubles {

// Gives 64 lower-case hex digits, high half of each byte first: 0xA7 becomes "a7". digest_differs
// relies on that form.
std::string sha256_of(std::span<const std::uint8_t> bytes) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  unsigned char digest[32] = {};
  // The null secret asks for a plain hash, not an HMAC. The const_cast is there because the
  // parameter is not const, though the input is only read.
  BCryptHash(alg, nullptr, 0, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), digest, 32);
  BCryptCloseAlgorithmProvider(alg, 0);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// True means a mismatch. Lengths are compared first, which keeps expected[i] in range. Only
// `expected` is folded to lower case, as `actual` already is.
bool digest_differs(std::string_view expected, std::span<const std::uint8_t> bytes) {
  const std::string actual = sha256_of(bytes);
  if (expected.size() != actual.size()) return true;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    char e = expected[i];
    if (e >= 'A' && e <= 'Z') e = static_cast<char>(e - 'A' + 'a');
    if (e != actual[i]) return true;
  }
  return false;
}

}  // namespace marrowby_vi_gui::driver::testing_doubles
