#include "marrowby_vi_client/transport/transport.hpp"

#include "marrowby_vi_client/transport/frame.hpp"
#include "platform/log/log.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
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

// Never inlined into a coroutine: clang may keep a thread-local's address across a suspension.
[[gnu::noinline]] std::uint8_t random_byte() {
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

using ReadResult = tl::expected<std::vector<std::uint8_t>, LinkError>;
using SharedReader = std::shared_ptr<HalfOnPool<LinkReader>>;

// What the read loop's inner part tells the outer part when it ends.
struct ReadEnd {
  std::mutex mutex;
  bool done = false;
  std::exception_ptr panic;
};

// Reads chunks and routes the frames in them until the token is cancelled or the link fails.
// Runs as a child of read_loop, which stops it through its cancellation slot: the read itself
// is then cancelled, so a pass costs no more than the read.
asio::awaitable<void> read_chunks(SharedReader reader, std::shared_ptr<PendingRequests> pending,
                                  rt::CancellationToken cancel) {
  std::vector<std::uint8_t> buffer;
  for (;;) {
    for (;;) {
      TakeResult taken = take_frame(buffer);
      if (auto* frame = std::get_if<Frame>(&taken)) {
        route(*pending, std::move(*frame));
        continue;
      }
      break;
    }
    // Whichever comes first, the token or a chunk; when both are there the coin picks.
    bool token_first = rt::coin_flip();
    if (token_first && cancel.is_cancelled()) break;
    std::optional<ReadResult> chunk;
    try {
      auto read = (*reader)->read();
      chunk.emplace(co_await std::move(read));
    } catch (const std::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
    }
    if (!chunk) break;  // the read was cancelled: the token or the task's abort
    if (!*chunk) {
      MVI_WARN(kTarget, fmt::format("Transport read error: {}", chunk->error().message()));
      cancel.cancel();
      co_return;
    }
    auto& bytes = **chunk;
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  }
  MVI_INFO(kTarget, "Read loop shutting down (cancelled)");
}

// The read task. Waits for the token and stops read_chunks when it is cancelled (or when this
// task is aborted), and ends only after read_chunks has ended, so the reader is never released
// under a read in progress.
asio::awaitable<void> read_loop(HalfOnPool<LinkReader> half, std::shared_ptr<PendingRequests> pending,
                                rt::CancellationToken cancel) {
  auto reader = std::make_shared<HalfOnPool<LinkReader>>(std::move(half));
  auto waker = std::make_shared<rt::Waker>();
  auto end = std::make_shared<ReadEnd>();
  rt::Registration on_cancel = cancel.watch(waker);
  // Shared with the child's completion, which may outlive this frame when the runtime is torn
  // down with both frames pending.
  auto stop = std::make_shared<asio::cancellation_signal>();
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, read_chunks(reader, pending, cancel),
                 asio::bind_cancellation_slot(stop->slot(), [end, waker, stop](std::exception_ptr e) {
                   {
                     std::lock_guard lock(end->mutex);
                     end->done = true;
                     end->panic = e;
                   }
                   waker->wake();
                 }));
  auto ended = [&end] {
    std::lock_guard lock(end->mutex);
    return end->done;
  };
  bool aborted = false;
  try {
    while (!ended() && !cancel.is_cancelled()) co_await waker->wait();
  } catch (const std::system_error&) {
    aborted = true;
  }
  if (!ended()) {
    stop->emit(asio::cancellation_type::terminal);
    if (aborted) co_await asio::this_coro::reset_cancellation_state();
    while (!ended()) co_await waker->wait();
  }
  std::exception_ptr panic;
  {
    std::lock_guard lock(end->mutex);
    panic = end->panic;
  }
  if (panic) std::rethrow_exception(panic);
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
      layouts_(std::exchange(o.layouts_, std::make_unique<LayoutSlot>())),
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
  layouts_ = std::exchange(o.layouts_, std::make_unique<LayoutSlot>());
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
  replace_layouts(std::nullopt);
  reader_released_.reset();
  writer_released_.reset();
}

std::shared_ptr<const protocol::RequestLayouts> Transport::layouts() const {
  std::lock_guard lock(layouts_->mutex);
  return layouts_->table;
}

void Transport::replace_layouts(std::optional<protocol::RequestLayouts> layouts) {
  std::shared_ptr<const protocol::RequestLayouts> next;
  if (layouts) next = std::make_shared<const protocol::RequestLayouts>(std::move(*layouts));
  std::lock_guard lock(layouts_->mutex);
  layouts_->table.swap(next);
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
