#include "marrowby_vi_client/transport/transport.hpp"

#include "marrowby_vi_client/transport/frame.hpp"
#include "platform/log/log.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

#include <random>

namespace marrowby_vi_client::transport {

namespace rt = platform::runtime;

namespace {

constexpr const char* kTarget = "marrowby_vi_client::transport";

bool running_on(const asio::any_io_executor& io) {
  auto* ex = io.target<asio::io_context::executor_type>();
  return ex == nullptr || ex->running_in_this_thread();
}

// Owns one link half inside a task and, when the task's frame goes, hands it to the blocking
// pool to be released there (releasing a USB half blocks); `released` fires after that. A
// frame destroyed off the io threads (the runtime being torn down, its pools already gone)
// releases the half where it is.
template <class Half>
class HalfOnPool {
 public:
  HalfOnPool(std::unique_ptr<Half> half, asio::any_io_executor io, asio::any_io_executor pool,
             rt::OneShotSender<bool> released)
      : half_(std::move(half)), io_(std::move(io)), pool_(std::move(pool)), released_(std::move(released)) {}
  HalfOnPool(HalfOnPool&&) noexcept = default;
  HalfOnPool& operator=(HalfOnPool&&) = delete;
  ~HalfOnPool() {
    if (!half_) return;
    auto release = [half = std::move(half_), released = std::move(released_)]() mutable {
      half.reset();
      released.send(true);
    };
    if (running_on(io_)) {
      asio::post(pool_, std::move(release));
    } else {
      release();
    }
  }
  Half* operator->() const { return half_.get(); }

 private:
  std::unique_ptr<Half> half_;
  asio::any_io_executor io_;
  asio::any_io_executor pool_;
  rt::OneShotSender<bool> released_;
};

std::uint8_t random_byte() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<std::uint8_t>(rng() & 0xFF);
}

// Hands one frame to the request waiting for its id.
void route(PendingRequests& pending, Frame frame) {
  enum class Outcome { Routed, Cancelled, NoRequest } outcome;
  std::uint8_t id = frame.header.request_id();
  {
    std::lock_guard lock(pending.mutex);
    auto it = pending.entries.find(id);
    if (it == pending.entries.end()) {
      outcome = Outcome::NoRequest;
    } else if (it->second.sender.is_closed()) {
      outcome = Outcome::Cancelled;
    } else {
      outcome = it->second.sender.send_now(RoutedFrame{std::move(frame.payload), frame.header}) ? Outcome::Routed
                                                                                                 : Outcome::Cancelled;
    }
  }
  if (outcome == Outcome::Cancelled) {
    MVI_WARN(kTarget, "Response for cancelled request, discarding", {"request_id", id});
  } else if (outcome == Outcome::NoRequest) {
    MVI_WARN(kTarget, "No pending request for response, discarding", {"request_id", id});
  }
}

// Completes when the token is cancelled; `waker` is registered on the token for the whole loop,
// so a pass costs no new registration.
asio::awaitable<void> until_cancelled(const rt::CancellationToken& cancel, std::shared_ptr<rt::Waker> waker) {
  while (!cancel.is_cancelled()) co_await waker->wait();
}

using ReadResult = tl::expected<std::vector<std::uint8_t>, LinkError>;

asio::awaitable<void> read_loop(HalfOnPool<LinkReader> reader, std::shared_ptr<PendingRequests> pending,
                                rt::CancellationToken cancel) {
  using namespace asio::experimental::awaitable_operators;
  std::vector<std::uint8_t> buffer;
  auto waker = std::make_shared<rt::Waker>();
  rt::Registration on_cancel = cancel.watch(waker);
  for (;;) {
    for (;;) {
      TakeResult taken = take_frame(buffer);
      if (auto* frame = std::get_if<Frame>(&taken)) {
        route(*pending, std::move(*frame));
        continue;
      }
      break;
    }
    // Whichever comes first: the token or a chunk. The read is raced, not polled, so the coin
    // decides which side is looked at (and started) first.
    bool token_first = rt::coin_flip();
    bool cancelled = false;
    std::optional<ReadResult> chunk;
    if (token_first && cancel.is_cancelled()) {
      cancelled = true;
    } else if (token_first) {
      auto stop = until_cancelled(cancel, waker);
      auto read = reader->read();
      auto race = std::move(stop) || std::move(read);
      auto won = co_await std::move(race);
      if (won.index() == 0) cancelled = true;
      else chunk.emplace(std::move(std::get<1>(won)));
    } else {
      auto read = reader->read();
      auto stop = until_cancelled(cancel, waker);
      auto race = std::move(read) || std::move(stop);
      auto won = co_await std::move(race);
      if (won.index() == 1) cancelled = true;
      else chunk.emplace(std::move(std::get<0>(won)));
    }
    if (cancelled) {
      MVI_INFO(kTarget, "Read loop shutting down (cancelled)");
      co_return;
    }
    if (!*chunk) {
      MVI_WARN(kTarget, fmt::format("Transport read error: {}", chunk->error().message()));
      cancel.cancel();
      co_return;
    }
    auto& bytes = **chunk;
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  }
}

asio::awaitable<void> write_loop(HalfOnPool<LinkWriter> writer, rt::Receiver<WriteRequest> queue,
                                 rt::CancellationToken cancel) {
  auto waker = std::make_shared<rt::Waker>();
  rt::Registration on_cancel = cancel.watch(waker);
  rt::Registration on_queue = queue.watch(waker);
  for (;;) {
    std::optional<WriteRequest> request;
    bool cancelled = false;
    bool closed = false;
    for (;;) {
      bool token_first = rt::coin_flip();
      if (token_first && cancel.is_cancelled()) {
        cancelled = true;
        break;
      }
      auto status = queue.try_recv(request);
      if (status == rt::RecvStatus::Value) break;
      if (status == rt::RecvStatus::Closed) {
        closed = true;
        break;
      }
      if (cancel.is_cancelled()) {
        cancelled = true;
        break;
      }
      co_await waker->wait();
    }
    if (cancelled) {
      MVI_INFO(kTarget, "Write loop shutting down (cancelled)");
      co_return;
    }
    if (closed) {
      MVI_INFO(kTarget, "Write loop shutting down (channel closed)");
      co_return;
    }
    auto write = writer->write(std::move(request->frame));
    auto written = co_await std::move(write);
    if (!written) {
      MVI_ERROR(kTarget, fmt::format("Transport write error: {}", written.error().message()));
      cancel.cancel();
      request.reset();
      co_return;
    }
    if (request->ack) request->ack.send(true);
  }
}

}  // namespace

std::uint64_t PendingRequests::insert(std::uint8_t id, rt::Sender<RoutedFrame> sender) {
  rt::Sender<RoutedFrame> replaced;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex);
    generation = next_generation++;
    auto& entry = entries[id];
    replaced = std::move(entry.sender);
    entry.sender = std::move(sender);
    entry.generation = generation;
  }
  return generation;
}

void PendingRequests::remove(std::uint8_t id, std::uint64_t generation) {
  rt::Sender<RoutedFrame> removed;
  std::lock_guard lock(mutex);
  auto it = entries.find(id);
  if (it == entries.end() || it->second.generation != generation) return;
  removed = std::move(it->second.sender);
  entries.erase(it);
}

Transport Transport::create(asio::any_io_executor io, asio::any_io_executor blocking, std::unique_ptr<LinkReader> reader,
                            std::unique_ptr<LinkWriter> writer) {
  Transport t;
  t.live_ = true;
  t.pending = std::make_shared<PendingRequests>();
  auto [queue_tx, queue_rx] = rt::bounded_channel<WriteRequest>(8);
  t.writer = std::move(queue_tx);
  auto [reader_done_tx, reader_done_rx] = rt::oneshot<bool>();
  auto [writer_done_tx, writer_done_rx] = rt::oneshot<bool>();
  t.reader_released_ = std::move(reader_done_rx);
  t.writer_released_ = std::move(writer_done_rx);
  t.read_task = rt::spawn(
      io, read_loop(HalfOnPool<LinkReader>(std::move(reader), io, blocking, std::move(reader_done_tx)), t.pending, t.cancel));
  t.write_task = rt::spawn(
      io, write_loop(HalfOnPool<LinkWriter>(std::move(writer), io, blocking, std::move(writer_done_tx)), std::move(queue_rx),
                     t.cancel));
  t.next_request_id.store(random_byte());
  return t;
}

Transport Transport::create(rt::Runtime& runtime, std::unique_ptr<LinkReader> reader, std::unique_ptr<LinkWriter> writer) {
  return create(runtime.executor(), runtime.blocking_executor(), std::move(reader), std::move(writer));
}

Transport::Transport(Transport&& o) noexcept
    : timeout(o.timeout),
      writer(std::move(o.writer)),
      pending(std::move(o.pending)),
      cancel(o.cancel),
      read_task(std::move(o.read_task)),
      write_task(std::move(o.write_task)),
      next_request_id(o.next_request_id.load()),
      layouts_(o.layouts_.exchange(nullptr)),
      reader_released_(std::move(o.reader_released_)),
      writer_released_(std::move(o.writer_released_)),
      live_(std::exchange(o.live_, false)) {}

Transport& Transport::operator=(Transport&& o) noexcept {
  if (this == &o) return *this;
  release();
  timeout = o.timeout;
  writer = std::move(o.writer);
  pending = std::move(o.pending);
  cancel = o.cancel;
  read_task = std::move(o.read_task);
  write_task = std::move(o.write_task);
  next_request_id.store(o.next_request_id.load());
  layouts_.store(o.layouts_.exchange(nullptr));
  reader_released_ = std::move(o.reader_released_);
  writer_released_ = std::move(o.writer_released_);
  live_ = std::exchange(o.live_, false);
  return *this;
}

Transport::~Transport() { release(); }

void Transport::release() {
  if (!std::exchange(live_, false)) return;
  MVI_DEBUG(kTarget, "Dropping transport");
  cancel.cancel();
  if (auto task = std::move(read_task)) task.abort();
  if (auto task = std::move(write_task)) task.abort();
  writer.reset();
  pending.reset();
  layouts_.store(nullptr);
  reader_released_.reset();
  writer_released_.reset();
}

void Transport::replace_layouts(std::optional<protocol::RequestLayouts> layouts) {
  if (!layouts) {
    layouts_.store(nullptr);
    return;
  }
  layouts_.store(std::make_shared<const protocol::RequestLayouts>(std::move(*layouts)));
}

asio::awaitable<void> shutdown_transport(Transport& transport) {
  MVI_DEBUG(kTarget, "Shutting down transport");
  transport.cancel.cancel();
  if (auto task = std::move(transport.read_task)) {
    task.abort();
    auto joined = task.join();
    co_await std::move(joined);
    if (transport.reader_released_) {
      auto released = transport.reader_released_.recv();
      co_await std::move(released);
    }
  }
  if (auto task = std::move(transport.write_task)) {
    task.abort();
    auto joined = task.join();
    co_await std::move(joined);
    if (transport.writer_released_) {
      auto released = transport.writer_released_.recv();
      co_await std::move(released);
    }
  }
}

void drop_transport(Transport&& transport) { Transport released(std::move(transport)); }

}  // namespace marrowby_vi_client::transport
