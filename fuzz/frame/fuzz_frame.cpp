// The first byte of each step says how many of the following bytes form the next chunk; the
// parser takes frames after every chunk, as the read task does. Checked: every frame has
// version 1 and the payload its header announces; no byte is lost or made up; a discard
// empties the buffer; a buffer left over never holds a whole frame.
#include "marrowby_vi_client/transport/frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace marrowby_vi_client::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> buffer;
  std::size_t fed = 0, taken = 0, discarded = 0;
  std::size_t at = 0;
  while (at < size) {
    std::size_t n = data[at++] + 1u;
    if (n > size - at) n = size - at;
    buffer.insert(buffer.end(), data + at, data + at + n);
    at += n;
    fed += n;
    for (;;) {
      std::size_t before = buffer.size();
      TakeResult r = take_frame(buffer);
      if (auto* f = std::get_if<Frame>(&r)) {
        if (f->header.version() != PACKET_VERSION) std::abort();
        if (f->payload.size() != f->header.length()) std::abort();
        if (before - buffer.size() != HEADER_SIZE + f->payload.size()) std::abort();
        taken += before;
        taken -= buffer.size();
        continue;
      }
      if (std::holds_alternative<Discarded>(r)) {
        if (!buffer.empty()) std::abort();
        discarded += before;
      } else if (buffer.size() != before) {
        std::abort();
      } else if (buffer.size() >= HEADER_SIZE &&
                 buffer.size() >= HEADER_SIZE + PacketHeader::from_bytes(buffer.data()).length()) {
        std::abort();
      }
      break;
    }
  }
  if (taken + discarded + buffer.size() != fed) std::abort();
  return 0;
}
