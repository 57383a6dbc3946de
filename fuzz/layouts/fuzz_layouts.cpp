// The device's request-layout table as it arrives: the parser takes only whole 6-byte
// entries, and a table it accepts answers every layout check without fault.
#include "marrowby_vi_client/protocol/layouts.hpp"

#include <cstdlib>

namespace proto = marrowby_vi_client::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = proto::parse_request_layouts(std::span(data, size));
  if (!table) {
    if (size != 0 && size % 6 == 0) std::abort();
    return 0;
  }
  if (size == 0 || size % 6 != 0 || table->size() > size / 6 || table->empty()) std::abort();
  for (const auto& [code, fingerprint] : *table) {
    if (proto::format_request_code(code).empty()) std::abort();
    (void)fingerprint;
  }
  return 0;
}
