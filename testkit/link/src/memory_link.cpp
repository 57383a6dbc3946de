/*
 * Joins a client's reader and writer to a device end through two unbounded channels, one for each
 * direction. Writes travel as byte chunks, which the device end takes raw or feeds to its frame
 * cutter; what it sends back is queued as either bytes or an error. Injected write failures,
 * stalls and the flush count live in a LinkState that all three parts share. The device end
 * changes that state under its mutex and then wakes stalled writers, which check it again.
 */
#include "testkit/link/memory_link.hpp"

namespace testkit::link {

namespace rt = platform::runtime;
using marrowby_vi_client::transport::LinkError;
using marrowby_vi_client::transport::LinkReader;
using marrowby_vi_client::transport::LinkWriter;
using ReadItem = tl::expected<Bytes, LinkError>;

namespace detail {
// The mutex guards the fault switches, the flush count and the waker list. The two released flags
// are atomic because they are set and read without it.
struct LinkState {
  std::mutex mutex;
  std::optional<std::string> fail_next_write;
  bool stall_writes = false;
  bool stall_flushes = false;
  std::size_t flushes = 0;
  rt::WakerList stalled;  // writers waiting for a stall to end
  std::atomic<bool> reader_released{false};
  std::atomic<bool> writer_released{false};

  void wake_stalled() {
    std::vector<std::shared_ptr<rt::Waker>> wakers;
    {
      std::lock_guard lock(mutex);
      wakers = stalled.snapshot();
    }
    // Woken outside the lock, since a woken writer takes the same mutex. For the same reason
    // callers must let go of the mutex before calling this.
    rt::wake_all(wakers);
  }
};
}  // namespace detail

namespace {

class MemoryReader final : public LinkReader {
 public:
  MemoryReader(std::shared_ptr<detail::LinkState> state, rt::Receiver<ReadItem> rx)
      : state_(std::move(state)), rx_(std::move(rx)) {}
  ~MemoryReader() override { state_->reader_released = true; }

  asio::awaitable<tl::expected<Bytes, LinkError>> read() override {
    // A waker kept across reads; a cancelled read takes nothing out of the channel.
    if (!waker_) {
      waker_ = std::make_shared<rt::Waker>();
      on_item_ = rx_.watch(waker_);
    }
    std::optional<ReadItem> item;
    for (;;) {
      auto status = rx_.try_recv(item);
      if (status == rt::RecvStatus::Value) co_return std::move(*item);
      if (status == rt::RecvStatus::Closed) co_return tl::unexpected(LinkError{"The link closed"});
      co_await waker_->wait();
    }
  }

 private:
  std::shared_ptr<detail::LinkState> state_;
  rt::Receiver<ReadItem> rx_;
  std::shared_ptr<rt::Waker> waker_;
  rt::Registration on_item_;
};

class MemoryWriter final : public LinkWriter {
 public:
  MemoryWriter(std::shared_ptr<detail::LinkState> state, rt::Sender<Bytes> tx) : state_(std::move(state)), tx_(std::move(tx)) {}
  // The body runs before tx_ is destroyed, so the flag is already set when the writer's end of the
  // channel goes away.
  ~MemoryWriter() override { state_->writer_released = true; }

  asio::awaitable<tl::expected<void, LinkError>> write(std::vector<std::uint8_t> bytes) override {
    // An empty write is a flush: it is counted but puts nothing in the channel, so the device end
    // gets no chunk for it.
    bool flush = bytes.empty();
    std::shared_ptr<rt::Waker> waker;  // made only when a stall makes us wait
    rt::Registration reg;
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        // Tested before the stall, so an injected failure also ends a write that is already
        // stalled. It is cleared when taken and so fails one write or flush.
        if (state_->fail_next_write) {
          std::string text = std::move(*state_->fail_next_write);
          state_->fail_next_write.reset();
          co_return tl::unexpected(LinkError{std::move(text)});
        }
        bool stalled = flush ? state_->stall_flushes : state_->stall_writes;
        if (!stalled) {
          if (flush) ++state_->flushes;
          break;
        }
        if (!waker) {
          waker = std::make_shared<rt::Waker>();
          state_->stalled.add(waker);
          // The callback locks the mutex itself, so it must not run while the lock is held; reg
          // lives outside the locked block for that reason. It holds the state by shared pointer,
          // which keeps the list and mutex alive.
          reg = rt::Registration([s = state_, w = waker.get()] {
            std::lock_guard lock(s->mutex);
            s->stalled.remove(w);
          });
          // Checks the switches once more with the waker already listed, then waits with the lock
          // released.
          continue;
        }
      }
      co_await waker->wait();
    }
    if (!flush && !tx_.send_now(std::move(bytes))) co_return tl::unexpected(LinkError{"The link closed"});
    co_return tl::expected<void, LinkError>{};
  }

 private:
  std::shared_ptr<detail::LinkState> state_;
  rt::Sender<Bytes> tx_;
};

}  // namespace

DeviceEnd::DeviceEnd(std::shared_ptr<detail::LinkState> state, rt::Sender<ReadItem> to_client,
                     rt::Receiver<Bytes> from_client)
    : state_(std::move(state)), to_client_(std::move(to_client)), from_client_(std::move(from_client)) {}

DeviceEnd::~DeviceEnd() = default;

// Chunks taken here bypass cutter_, so mixing this with next_frame() on one stream can take away
// part of a frame.
asio::awaitable<std::optional<Bytes>> DeviceEnd::recv_chunk() {
  auto recv = from_client_.recv();
  co_return co_await std::move(recv);
}

asio::awaitable<std::optional<Bytes>> DeviceEnd::recv_chunk_until(rt::Deadline deadline) {
  auto recv = from_client_.recv_until(deadline);
  auto [outcome, value] = co_await std::move(recv);
  (void)outcome;
  // The outcome is dropped, so the caller cannot tell a passed deadline from a closed channel;
  // both give nothing.
  co_return std::move(value);
}

asio::awaitable<std::optional<DeviceFrame>> DeviceEnd::next_frame() {
  std::shared_ptr<rt::Waker> waker;
  {
    std::lock_guard lock(cutter_mutex_);
    if (!frame_waker_) {
      frame_waker_ = std::make_shared<rt::Waker>();
      on_chunk_ = from_client_.watch(frame_waker_);
    }
    waker = frame_waker_;
  }
  for (;;) {
    // Frames come before the closed check, so those written before the writer went away are still
    // delivered. An incomplete frame left at the end is not reported. Both calls lock
    // cutter_mutex_ themselves, so it must be free here.
    if (auto frame = try_next_frame()) co_return frame;
    if (from_client_closed()) co_return std::nullopt;
    co_await waker->wait();
  }
}

bool DeviceEnd::from_client_closed() {
  std::lock_guard lock(cutter_mutex_);
  std::optional<Bytes> chunk;
  auto status = from_client_.try_recv(chunk);
  if (status == rt::RecvStatus::Value) {
    // Asking for the status can take out a chunk that arrived after the last attempt to cut a
    // frame; it goes into the cutter so that its bytes are kept in order.
    cutter_.push(*chunk);
    return false;
  }
  return status == rt::RecvStatus::Closed;
}

std::optional<DeviceFrame> DeviceEnd::try_next_frame() {
  std::lock_guard lock(cutter_mutex_);
  for (;;) {
    // Buffered bytes come first, as one chunk may hold several frames. A further chunk is pulled
    // only when no whole frame is left, which also joins a frame split over several writes.
    if (auto frame = cutter_.next()) return frame;
    std::optional<Bytes> chunk;
    if (from_client_.try_recv(chunk) != rt::RecvStatus::Value) return std::nullopt;
    cutter_.push(*chunk);
  }
}

bool DeviceEnd::send_bytes(Bytes bytes) { return to_client_.send_now(ReadItem(std::move(bytes))); }

bool DeviceEnd::send_frame(std::uint8_t request_id, std::span<const std::uint8_t> payload, std::uint8_t flags) {
  return send_bytes(encode_device_frame(request_id, payload, flags));
}

// The error queues behind bytes already sent: after send_bytes(a) and fail_read(text), the first
// read gives a and the second fails. The channel stays open, so bytes sent later can still be
// read.
void DeviceEnd::fail_read(std::string text) { to_client_.send_now(tl::unexpected(LinkError{std::move(text)})); }

void DeviceEnd::fail_next_write(std::string text) {
  {
    std::lock_guard lock(state_->mutex);
    state_->fail_next_write = std::move(text);
  }
  state_->wake_stalled();
}

void DeviceEnd::stall_writes(bool on) {
  {
    std::lock_guard lock(state_->mutex);
    state_->stall_writes = on;
  }
  state_->wake_stalled();
}

void DeviceEnd::stall_flushes(bool on) {
  {
    std::lock_guard lock(state_->mutex);
    state_->stall_flushes = on;
  }
  state_->wake_stalled();
}

std::size_t DeviceEnd::flushes() const {
  std::lock_guard lock(state_->mutex);
  return state_->flushes;
}

bool DeviceEnd::reader_released() const { return state_->reader_released; }
bool DeviceEnd::writer_released() const { return state_->writer_released; }

MemoryLink make_memory_link() {
  auto state = std::make_shared<detail::LinkState>();
  auto [to_client_tx, to_client_rx] = rt::unbounded_channel<ReadItem>();
  auto [from_client_tx, from_client_rx] = rt::unbounded_channel<Bytes>();
  MemoryLink link;
  link.reader = std::make_unique<MemoryReader>(state, std::move(to_client_rx));
  link.writer = std::make_unique<MemoryWriter>(state, std::move(from_client_tx));
  link.device = std::make_shared<DeviceEnd>(state, std::move(to_client_tx), std::move(from_client_rx));
  return link;
}

}  // namespace testkit::link
