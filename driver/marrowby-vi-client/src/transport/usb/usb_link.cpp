/*
 * Moves bytes over two bulk endpoints with several transfers in flight. The reader keeps IN
 * transfers queued, holds one finished transfer in current_ and hands out slices of it. The writer
 * fills current_ up to transfer_size_, queues it, and ends each write with a short or zero-length
 * transfer. Both reuse buffers through spare_, and both destructors cancel and collect what is in
 * flight before they let go of the endpoint and then the interface.
 */
#include "marrowby_vi_client/transport/usb/usb_link.hpp"

#include <platform/log/log.hpp>

#include <algorithm>
#include <cstring>

namespace marrowby_vi_client::transport::usb {

namespace {

constexpr const char* kTarget = "marrowby_vi_client::transport::usb";

LinkError not_connected() { return LinkError{"not connected"}; }
LinkError transfer_error(const platform::usb::TransferOutcome& o) {
  if (o.status == platform::usb::TransferStatus::Cancelled) return LinkError{"transfer cancelled"};
  return LinkError{o.error ? o.error->message() : std::string("transfer failed")};
}
LinkError submit_error(const platform::usb::Error& e) { return LinkError{e.message()}; }

// Collects cancelled transfers, each within `wait`; gives up with an error event when one
// does not come back.
void wait_for_cancelled(platform::usb::BulkEndpoint& ep, std::chrono::milliseconds wait) {
  // This blocks the calling thread, and since the wait applies to each transfer, the total can
  // approach wait times the number outstanding.
  while (ep.outstanding() > 0) {
    if (!ep.next_blocking(wait)) {
      MVI_ERROR(kTarget, "Cancelled USB transfers didn't come back", {"pending", ep.outstanding()});
      return;
    }
  }
}

}  // namespace

// Rounds LINK_BUFFER_SIZE up to whole packets, with one packet as the minimum. If the buffer size
// were 1000 and the packet size 512, (1000 + 511) / 512 = 2 packets would give 1024 bytes. The
// packet size is the divisor, so it must not be zero.
std::size_t transfer_size(std::uint16_t max_packet_size) {
  std::size_t mps = max_packet_size;
  return std::max<std::size_t>(1, (LINK_BUFFER_SIZE + mps - 1) / mps) * mps;
}

// ---- reader ----------------------------------------------------------------------------------

UsbReader::UsbReader(std::unique_ptr<platform::usb::BulkEndpoint> endpoint,
                     std::shared_ptr<platform::usb::ClaimedInterface> interface, UsbLinkConfig config)
    : config_(config),
      interface_(std::move(interface)),
      endpoint_(std::move(endpoint)),
      transfer_size_(usb::transfer_size(endpoint_->max_packet_size())) {
  // Starts one transfer below the limit, but at least one: a limit of 4 starts 3, a limit of 1
  // starts 1. top_up adds the rest when a read first has to wait.
  std::size_t initial = config_.transfers_in_flight > 1 ? config_.transfers_in_flight - 1 : 1;
  for (std::size_t i = 0; i < initial; ++i) {
    // A failure here shows in the first read, which queues again.
    if (!endpoint_->submit(std::vector<std::uint8_t>(transfer_size_), transfer_size_)) break;
  }
}

UsbReader::~UsbReader() {
  MVI_DEBUG(kTarget, "Dropping UsbReader, cancelling pending reads");
  if (endpoint_) {
    current_.reset();
    // Cancelled transfers still have to be collected, so the endpoint is kept until they are back
    // or the wait gives up.
    endpoint_->cancel_all();
    wait_for_cancelled(*endpoint_, config_.cancel_wait);
  }
  endpoint_.reset();
  interface_.reset();
}

// Keeps a buffer if it still has the full transfer size and the pool is below the in-flight limit,
// and otherwise frees it. top_up relies on the size, since it submits pooled buffers for
// transfer_size_ bytes without checking them.
void UsbReader::recycle(std::vector<std::uint8_t> buffer) {
  if (buffer.size() == transfer_size_ && spare_.size() < config_.transfers_in_flight) spare_.push_back(std::move(buffer));
}

// Makes a finished transfer the one being read; current_ must be empty when this is called. A
// failed transfer is stored too, so read_until delivers the bytes it carried before it reports the
// error.
void UsbReader::accept(platform::usb::TransferOutcome outcome) {
  using platform::usb::TransferStatus;
  // A zero-length packet or a cancelled transfer carries nothing to read: queue its buffer again.
  if (outcome.status == TransferStatus::Cancelled ||
      (outcome.status == TransferStatus::Completed && outcome.actual_length == 0)) {
    recycle(std::move(outcome.buffer));
    return;
  }
  current_ = std::move(outcome);
  offset_ = 0;
}

// Fills the queue up to transfers_in_flight. A failed submit is passed over while other transfers
// are pending, as those can still complete, and the next call tries again.
tl::expected<void, LinkError> UsbReader::top_up() {
  while (endpoint_->outstanding() < config_.transfers_in_flight) {
    std::vector<std::uint8_t> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    } else {
      buffer.resize(transfer_size_);
    }
    auto r = endpoint_->submit(std::move(buffer), transfer_size_);
    if (!r) {
      // With nothing left in flight the read would wait for ever: report the failure.
      if (endpoint_->outstanding() == 0) return tl::unexpected(submit_error(r.error()));
      break;
    }
  }
  return {};
}

// Returns some bytes as soon as there are any, an empty optional when the deadline passes, or an
// error. It looks at current_ first, then at transfers that have already finished, and only then
// refills the queue and waits.
asio::awaitable<tl::expected<std::optional<std::vector<std::uint8_t>>, LinkError>> UsbReader::read_until(
    std::size_t max, platform::runtime::Deadline deadline) {
  using Result = tl::expected<std::optional<std::vector<std::uint8_t>>, LinkError>;
  if (!endpoint_) co_return Result(tl::unexpected(not_connected()));
  // Raising a max of 0 to 1 means that a returned vector is never empty.
  max = std::clamp<std::size_t>(max, 1, LINK_BUFFER_SIZE);
  for (;;) {
    if (current_) {
      std::size_t remaining = current_->actual_length - offset_;
      if (remaining > 0) {
        std::size_t n = std::min(remaining, max);
        auto first = current_->buffer.begin() + static_cast<std::ptrdiff_t>(offset_);
        std::vector<std::uint8_t> out(first, first + static_cast<std::ptrdiff_t>(n));
        // offset_ records how much of current_ has been handed out. With a max of 100, a transfer
        // of 250 bytes comes out as 100, 100 and 50 over three calls.
        offset_ += n;
        co_return Result(std::move(out));
      }
      platform::usb::TransferOutcome used = std::move(*current_);
      current_.reset();
      // current_ is already cleared here, so a failure is reported once and the next call goes on
      // with the queue.
      if (used.status == platform::usb::TransferStatus::Failed) co_return Result(tl::unexpected(transfer_error(used)));
      recycle(std::move(used.buffer));
    }
    if (auto ready = endpoint_->try_take()) {
      accept(std::move(*ready));
      continue;
    }
    if (auto r = top_up(); !r) co_return Result(tl::unexpected(r.error()));
    auto next = co_await endpoint_->next(deadline);
    if (!next) co_return Result(std::nullopt);
    accept(std::move(*next));
  }
}

asio::awaitable<tl::expected<std::vector<std::uint8_t>, LinkError>> UsbReader::read() {
  auto r = co_await read_until(LINK_BUFFER_SIZE, std::nullopt);
  if (!r) co_return tl::unexpected(r.error());
  // The second dereference relies on read_until giving an empty optional for a passed deadline
  // alone, and there is no deadline here.
  co_return std::move(**r);
}

// ---- writer ----------------------------------------------------------------------------------

UsbWriter::UsbWriter(std::unique_ptr<platform::usb::BulkEndpoint> endpoint,
                     std::shared_ptr<platform::usb::ClaimedInterface> interface, UsbLinkConfig config)
    : config_(config),
      interface_(std::move(interface)),
      endpoint_(std::move(endpoint)),
      transfer_size_(usb::transfer_size(endpoint_->max_packet_size())),
      max_packet_(endpoint_->max_packet_size()) {}

UsbWriter::~UsbWriter() {
  MVI_DEBUG(kTarget, "Dropping UsbWriter, flushing pending writes");
  if (endpoint_) {
    if (current_ && fill_ > 0) {
      (void)endpoint_->submit(std::move(*current_), fill_);
      current_.reset();
    }
    // A device that takes no OUT data must not hold this thread: the flush is bounded, then
    // whatever is left is cancelled. Errors here have nowhere to go.
    auto deadline = std::chrono::steady_clock::now() + config_.release_flush_wait;
    while (endpoint_->outstanding() > 0) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Each wait gets what is left of one shared deadline, so release_flush_wait limits the flush
      // as a whole and not each transfer.
      auto done = endpoint_->next_blocking(deadline - now);
      if (!done || !done->ok()) break;
    }
    endpoint_->cancel_all();
    wait_for_cancelled(*endpoint_, config_.cancel_wait);
  }
  endpoint_.reset();
  interface_.reset();
}

// A spare buffer still holds its old bytes, so the length given to submit must cover newly written
// data alone.
std::vector<std::uint8_t> UsbWriter::take_buffer() {
  if (!spare_.empty()) {
    auto b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  ++allocated_;
  return std::vector<std::uint8_t>(transfer_size_);
}

// Submits a buffer once fewer than transfers_in_flight are outstanding. Making room means
// collecting finished transfers, so the failure of an earlier write can surface here, and the
// buffer passed in is then dropped unsent.
asio::awaitable<tl::expected<void, LinkError>> UsbWriter::queue(std::vector<std::uint8_t> buffer, std::size_t length) {
  while (endpoint_->outstanding() >= config_.transfers_in_flight) {
    auto done = co_await endpoint_->next();
    if (done->status == platform::usb::TransferStatus::Failed) co_return tl::unexpected(transfer_error(*done));
    // The size check keeps the empty buffers of zero-length transfers out of the pool.
    if (done->buffer.size() == transfer_size_) spare_.push_back(std::move(done->buffer));
  }
  auto r = endpoint_->submit(std::move(buffer), length);
  if (!r) co_return tl::unexpected(submit_error(r.error()));
  co_return tl::expected<void, LinkError>{};
}

// Sends a partly filled buffer, then waits until nothing is outstanding. It stops at the first
// transfer that is not ok, whereas queue looks for the Failed status alone.
asio::awaitable<tl::expected<void, LinkError>> UsbWriter::flush() {
  if (current_ && fill_ > 0) {
    auto buffer = std::move(*current_);
    current_.reset();
    auto r = co_await queue(std::move(buffer), fill_);
    if (!r) co_return r;
  }
  while (endpoint_->outstanding() > 0) {
    auto done = co_await endpoint_->next();
    if (!done->ok()) co_return tl::unexpected(transfer_error(*done));
    if (done->buffer.size() == transfer_size_) spare_.push_back(std::move(done->buffer));
  }
  co_return tl::expected<void, LinkError>{};
}

// Copies the bytes into transfer-sized buffers and returns once the last one is queued, not when
// the device has taken it. An empty vector asks for a flush instead, which does wait.
asio::awaitable<tl::expected<void, LinkError>> UsbWriter::write(std::vector<std::uint8_t> bytes) {
  if (!endpoint_) co_return tl::unexpected(not_connected());
  if (bytes.empty()) {
    auto r = co_await flush();
    co_return r;
  }
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!current_) {
      current_ = take_buffer();
      fill_ = 0;
    }
    std::size_t n = std::min(transfer_size_ - fill_, bytes.size() - pos);
    std::memcpy(current_->data() + fill_, bytes.data() + pos, n);
    fill_ += n;
    pos += n;
    if (fill_ == transfer_size_) {
      auto full = std::move(*current_);
      current_.reset();
      auto r = co_await queue(std::move(full), transfer_size_);
      if (!r) co_return r;
    }
  }
  // End the packet on the bus: a transfer that ends on a packet boundary (or a packet that
  // filled its last transfer) is followed by a zero-length transfer.
  bool zero_length = true;
  if (current_) {
    std::size_t length = fill_;
    auto partial = std::move(*current_);
    current_.reset();
    // With 64-byte packets, a last piece of 100 bytes ends in a 36-byte packet, which marks the
    // end by itself. A piece of 128 bytes fills two packets exactly and needs the zero-length
    // transfer.
    zero_length = length == 0 || length % max_packet_ == 0;
    if (length > 0) {
      auto r = co_await queue(std::move(partial), length);
      if (!r) co_return r;
    }
  }
  if (zero_length) {
    std::vector<std::uint8_t> none;
    auto r = co_await queue(std::move(none), 0);
    if (!r) co_return r;
  }
  co_return tl::expected<void, LinkError>{};
}

}  // namespace marrowby_vi_client::transport::usb
