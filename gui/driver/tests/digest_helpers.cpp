/*
 * Gives the tests the releases library's own SHA-256 functions, so expected digests and the
 * comparison come from the same code as in the app.
 */
#include "installer_doubles.hpp"

#include <marrowby_vi_releases/digest.hpp>

namespace marrowby_vi_gui::driver::testing_doubles {

bool digest_differs(std::string_view expected, std::span<const std::uint8_t> bytes) {
  return marrowby_vi_releases::sha256_differs(expected, bytes);
}

std::string sha256_of(std::span<const std::uint8_t> bytes) { return marrowby_vi_releases::sha256_hex(bytes); }

}  // namespace marrowby_vi_gui::driver::testing_doubles
