#pragma once
// The two halves of a link to a device, as the transport needs them. The USB bulk reader and
// writer implement them; tests use in-memory halves.
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace marrowby_vi_client::transport {

// An I/O failure of a link half, with the text the transport logs.
struct LinkError {
  std::string text;
  std::string message() const { return text; }
  std::string log_form() const { return text; }
};

class LinkReader {
 public:
  // Releasing a reader cancels a read in progress and may block while it collects its
  // transfers: release it on the runtime's blocking pool, never on an io thread.
  virtual ~LinkReader() = default;
  // The next chunk from the device: at least one byte. Chunk boundaries carry no meaning.
  // Must be safe to abandon: a cancelled read loses nothing a later read would have returned.
  virtual asio::awaitable<tl::expected<std::vector<std::uint8_t>, LinkError>> read() = 0;
};

class LinkWriter {
 public:
  // Releasing a writer lets it finish (for a bounded time) or cancel what it holds; it may
  // block: release it on the runtime's blocking pool, never on an io thread.
  virtual ~LinkWriter() = default;
  // Non-empty: completes once the bytes are queued for transmission. Empty: a flush, which
  // completes only when everything written before it has gone out.
  virtual asio::awaitable<tl::expected<void, LinkError>> write(std::vector<std::uint8_t> bytes) = 0;
};

}  // namespace marrowby_vi_client::transport
