// The refusal details of the update requests: the first byte picks the request, the rest is
// the detail. Decoding and formatting must never read past the buffer or fail.
#include "marrowby_vi_client/protocol/system/update_refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace marrowby_vi_client::protocol::system;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> detail(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto r = decode_prepare_refusal(detail)) (void)UpdateRefusal{*r}.log_form(), (void)r->message();
      break;
    case 1:
      if (auto r = decode_write_refusal(detail)) (void)UpdateRefusal{*r}.log_form(), (void)r->message();
      break;
    default:
      if (auto r = decode_finalise_refusal(detail)) (void)UpdateRefusal{*r}.log_form(), (void)r->message();
      break;
  }
  return 0;
}
