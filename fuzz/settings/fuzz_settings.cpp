// Any bytes: the reader never fails hard, and what it accepts the writer writes back to the
// same settings.
#include "marrowby_vi_gui/settings.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto settings = marrowby_vi_gui::parse_settings(bytes);
  if (!settings) return 0;
  auto again = marrowby_vi_gui::parse_settings(marrowby_vi_gui::settings_file_text(*settings));
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
