#pragma once
// The live connection to one vehicle interface: a write task that sends queued frames one after
// the other, a read task that cuts frames out of the incoming bytes and routes each, by its
// request id, to the request waiting for it, and the shared cancellation that stops both.
//
// Requests are sent and awaited through marrowby_vi_client/protocol/exchange.hpp. A Transport is
// used from one task at a time; several requests may still be in flight, since a
// PendingRequest holds its own handles.
#include "marrowby_vi_client/protocol/request_layouts.hpp"
#include "marrowby_vi_client/transport/link.hpp"
#include "marrowby_vi_client/transport/packet_header.hpp"
#include "platform/runtime/runtime.hpp"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace marrowby_vi_client::transport {

// One element of the write queue: a whole frame, or an empty frame (a flush) whose `ack` fires
// once everything queued before it has gone out.
struct WriteRequest {
  std::vector<std::uint8_t> frame;
  platform::runtime::OneShotSender<bool> ack;  // set on flushes only
};

// A frame the read task routed to the request that waits for its id.
struct RoutedFrame {
  std::vector<std::uint8_t> payload;
  PacketHeader header;
};

// The pending-request table: request id -> the sending end of that request's reply channel.
// Each entry carries a generation so that a request whose id was taken over (ids wrap after
// 256 requests) removes only its own entry when it is released.
struct PendingRequests {
  struct Entry {
    platform::runtime::Sender<RoutedFrame> sender;
    std::uint64_t generation = 0;
  };

  std::mutex mutex;
  std::unordered_map<std::uint8_t, Entry> entries;
  std::uint64_t next_generation = 1;  // guarded by `mutex`

  // Registers `sender` under `id`, replacing (and releasing) an older entry; gives the new
  // entry's generation.
  std::uint64_t insert(std::uint8_t id, platform::runtime::Sender<RoutedFrame> sender);
  // Removes the entry under `id` only while it is still the one of `generation`.
  void remove(std::uint8_t id, std::uint64_t generation);
};

class Transport {
 public:
  // Starts the read and write tasks on `io`; the tasks release their link half on `blocking`
  // when they end (releasing a USB half blocks, so never on an io thread).
  static Transport create(asio::any_io_executor io, asio::any_io_executor blocking, std::unique_ptr<LinkReader> reader,
                          std::unique_ptr<LinkWriter> writer);
  static Transport create(platform::runtime::Runtime& runtime, std::unique_ptr<LinkReader> reader,
                          std::unique_ptr<LinkWriter> writer);

  Transport(Transport&& other) noexcept;
  // Releases the transport held here first (as drop_transport does).
  Transport& operator=(Transport&& other) noexcept;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  // Releasing a transport is drop_transport: cancel, abort both tasks without waiting for them,
  // close the write queue (requests still queued are discarded unwritten).
  ~Transport();

  // False for a transport that was moved from.
  explicit operator bool() const { return live_; }

  // Hands out the next request id (the last one plus one, 255 wrapping to 0).
  std::uint8_t take_request_id() { return static_cast<std::uint8_t>(next_request_id.fetch_add(1) + 1); }

  // The device's request-layout table; null until it has been read.
  std::shared_ptr<const protocol::RequestLayouts> layouts() const;
  // Replaces the table as a whole (nothing clears it: pass nullopt to forget it).
  void replace_layouts(std::optional<protocol::RequestLayouts> layouts);

  // Reply time-out of the requests sent after it is set; none: wait until a reply comes or the
  // transport is cancelled.
  std::optional<std::chrono::nanoseconds> timeout;
  platform::runtime::Sender<WriteRequest> writer;
  std::shared_ptr<PendingRequests> pending;
  platform::runtime::CancellationToken cancel;
  platform::runtime::JoinHandle<void> read_task;
  platform::runtime::JoinHandle<void> write_task;
  // The last request id handed out; starts at a random byte.
  std::atomic<std::uint8_t> next_request_id{0};

 private:
  friend asio::awaitable<void> shutdown_transport(Transport& transport);
  Transport() = default;
  void release();

  // Swapped whole under its own small lock, so a request on another thread reads either the
  // old table or the new one.
  struct LayoutSlot {
    std::mutex mutex;
    std::shared_ptr<const protocol::RequestLayouts> table;
  };
  std::unique_ptr<LayoutSlot> layouts_ = std::make_unique<LayoutSlot>();
  // Fired (or released) once a task's link half has been released on the blocking pool.
  platform::runtime::OneShotReceiver<bool> reader_released_;
  platform::runtime::OneShotReceiver<bool> writer_released_;
  bool live_ = false;
};

// The orderly stop: cancels, then aborts the read task and waits for it, then the write task.
// After it returns both link halves have been released. A second call only cancels again.
asio::awaitable<void> shutdown_transport(Transport& transport);

// Releases a transport, shut down before or not.
void drop_transport(Transport&& transport);

}  // namespace marrowby_vi_client::transport
