#pragma once
// In-memory link halves: the client's LinkReader and LinkWriter, and the device's end of the
// same link, with switches for the faults a real link shows.
//
//   auto link = testkit::link::make_memory_link();
//   auto transport = Transport::create(*rt, std::move(link.reader), std::move(link.writer));
//   auto frame = co_await link.device->next_frame();       // what the client wrote
//   link.device->send_frame(frame->request_id(), reply);    // what the client reads
//
// Every call is thread-safe. Each send to the client is one chunk for one read().
#include "marrowby_vi_client/transport/link.hpp"
#include "platform/runtime/runtime.hpp"
#include "testkit/link/device_frame.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace testkit::link {

namespace detail {
struct LinkState;
}

class DeviceEnd {
 public:
  explicit DeviceEnd(std::shared_ptr<detail::LinkState> state,
                     platform::runtime::Sender<tl::expected<Bytes, marrowby_vi_client::transport::LinkError>> to_client,
                     platform::runtime::Receiver<Bytes> from_client);
  ~DeviceEnd();

  // The next non-empty write of the client, as it wrote it; nothing once the client's writer
  // is released and everything it wrote has been taken.
  asio::awaitable<std::optional<Bytes>> recv_chunk();
  // Like recv_chunk, giving up at the deadline (nothing then).
  asio::awaitable<std::optional<Bytes>> recv_chunk_until(platform::runtime::Deadline deadline);
  // The next whole frame the client wrote (cut by the device's own framing).
  asio::awaitable<std::optional<DeviceFrame>> next_frame();
  // A frame already written, without waiting.
  std::optional<DeviceFrame> try_next_frame();

  // Bytes for the client: one chunk, read by one read(). False once the reader is gone.
  bool send_bytes(Bytes bytes);
  bool send_frame(std::uint8_t request_id, std::span<const std::uint8_t> payload, std::uint8_t flags = 0);

  // The client's read after the bytes already sent fails with `text` (a pulled cable).
  void fail_read(std::string text);
  // The client's next write (or flush) fails with `text`.
  void fail_next_write(std::string text);
  // Writes of bytes never complete while on (they can still be cancelled).
  void stall_writes(bool on);
  // Flushes never complete while on.
  void stall_flushes(bool on);

  // Flushes that completed.
  std::size_t flushes() const;
  // Whether the client's halves have been released.
  bool reader_released() const;
  bool writer_released() const;

 private:
  std::shared_ptr<detail::LinkState> state_;
  platform::runtime::Sender<tl::expected<Bytes, marrowby_vi_client::transport::LinkError>> to_client_;
  platform::runtime::Receiver<Bytes> from_client_;
  bool from_client_closed();
  DeviceFrameCutter cutter_;
  std::mutex cutter_mutex_;
  std::shared_ptr<platform::runtime::Waker> frame_waker_;
  platform::runtime::Registration on_chunk_;
};

struct MemoryLink {
  std::unique_ptr<marrowby_vi_client::transport::LinkReader> reader;
  std::unique_ptr<marrowby_vi_client::transport::LinkWriter> writer;
  std::shared_ptr<DeviceEnd> device;
};

MemoryLink make_memory_link();

}  // namespace testkit::link
