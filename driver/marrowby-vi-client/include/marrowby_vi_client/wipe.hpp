#pragma once
// Overwriting secrets (passwords, the bytes of a network change) before their memory is let
// go, in a way the compiler may not drop as a dead store.
#include <cstdint>
#include <span>
#include <string>

namespace marrowby_vi_client {

void wipe(std::span<std::uint8_t> bytes);
// Overwrites every character, then empties the text.
void wipe(std::string& text);

}  // namespace marrowby_vi_client
