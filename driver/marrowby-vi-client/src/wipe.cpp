/*
 * Overwrites memory with zeros through a volatile pointer, so the compiler cannot drop the writes
 * as dead stores.
 */
#include "marrowby_vi_client/wipe.hpp"

namespace marrowby_vi_client {

void wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace marrowby_vi_client
