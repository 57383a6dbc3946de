/*
 * Makes installation IDs by writing two 64-bit draws from the system's random source as one
 * hexadecimal text. A failed draw throws std::runtime_error, so no ID is made from missing bytes.
 */
#include "marrowby_vi_gui/settings.hpp"

#include <fmt/format.h>
#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <cerrno>
#include <stdexcept>

namespace marrowby_vi_gui {
namespace {

#ifdef _WIN32
// From the system's cryptographic generator.
std::uint64_t random_u64() {
  std::uint64_t v = 0;
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::runtime_error("the system's random source failed");
  }
  return v;
}
#else
// From the kernel's cryptographic generator; it only blocks before it is first seeded.
std::uint64_t random_u64() {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  while (got < sizeof v) {
    // May give fewer bytes than asked for, so the loop goes on behind them: after 3 of 8 it asks
    // for 5.
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    got += static_cast<std::size_t>(n);
  }
  return v;
}
#endif

}  // namespace

std::string format_installation_id(std::uint64_t low, std::uint64_t high) {
  // High half first, each padded to 16 digits: low 1 and high 2 give fifteen zeros, 2, fifteen
  // zeros, 1.
  return fmt::format("{:016x}{:016x}", high, low);
}

std::string make_installation_id() {
  auto low = random_u64();
  auto high = random_u64();
  return format_installation_id(low, high);
}

}  // namespace marrowby_vi_gui
