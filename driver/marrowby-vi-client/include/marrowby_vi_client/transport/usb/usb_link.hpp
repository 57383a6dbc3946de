#pragma once
// The two halves of the link over a vehicle interface's bulk endpoints. The reader keeps IN
// transfers queued and hands out their data; the writer copies packets into transfer buffers,
// ends each packet on the bus with a short or zero-length transfer, and keeps at most a fixed
// number of transfers in flight. Both reuse the buffers of completed transfers.
//
// Releasing a half blocks while it cancels and collects its transfers (each wait bounded):
// release them on the runtime's blocking pool, never on an io thread or a USB event thread.
#include "marrowby_vi_client/transport/link.hpp"

#include <platform/runtime/waker.hpp>
#include <platform/usb/backend.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace marrowby_vi_client::transport::usb {

// One read, and the basis of both transfer sizes.
inline constexpr std::size_t LINK_BUFFER_SIZE = 5128;

// The waits and counts of the link and of the open that starts it.
struct UsbLinkConfig {
  std::size_t transfers_in_flight = 4;                      // per endpoint
  std::chrono::milliseconds cancel_wait{1000};              // for each cancelled transfer, when a half is released
  std::chrono::milliseconds release_flush_wait{1000};       // a released writer's last flush, then it cancels
  std::chrono::milliseconds flush_read_timeout{100};        // the stale-data flush at open: one read
  std::size_t flush_max_reads = 64;                         // ...at most this many reads
  std::chrono::milliseconds flush_max_time{1000};           // ...and this long in all
};

// LINK_BUFFER_SIZE rounded up to whole packets of `max_packet_size` (which must not be 0).
std::size_t transfer_size(std::uint16_t max_packet_size);

class UsbReader final : public LinkReader {
 public:
  // Queues all but one of its transfers at once; the first read that needs it queues the last.
  UsbReader(std::unique_ptr<platform::usb::BulkEndpoint> endpoint,
            std::shared_ptr<platform::usb::ClaimedInterface> interface, UsbLinkConfig config = {});
  ~UsbReader() override;

  // 1 to LINK_BUFFER_SIZE bytes, or the error of the transfer that failed.
  asio::awaitable<tl::expected<std::vector<std::uint8_t>, LinkError>> read() override;
  // At most `max` bytes; nothing when the deadline passes first. Safe to abandon.
  asio::awaitable<tl::expected<std::optional<std::vector<std::uint8_t>>, LinkError>> read_until(
      std::size_t max, platform::runtime::Deadline deadline);

  std::size_t transfer_size() const { return transfer_size_; }

 private:
  tl::expected<void, LinkError> top_up();
  void accept(platform::usb::TransferOutcome outcome);
  void recycle(std::vector<std::uint8_t> buffer);

  UsbLinkConfig config_;
  std::shared_ptr<platform::usb::ClaimedInterface> interface_;
  std::unique_ptr<platform::usb::BulkEndpoint> endpoint_;
  std::size_t transfer_size_;
  std::optional<platform::usb::TransferOutcome> current_;  // the transfer being read
  std::size_t offset_ = 0;
  std::vector<std::vector<std::uint8_t>> spare_;
};

class UsbWriter final : public LinkWriter {
 public:
  UsbWriter(std::unique_ptr<platform::usb::BulkEndpoint> endpoint,
            std::shared_ptr<platform::usb::ClaimedInterface> interface, UsbLinkConfig config = {});
  ~UsbWriter() override;

  // Non-empty: queues the bytes as one packet and returns once queued. Empty: waits until
  // every transfer in flight has completed.
  asio::awaitable<tl::expected<void, LinkError>> write(std::vector<std::uint8_t> bytes) override;

  std::size_t transfer_size() const { return transfer_size_; }
  // Transfer buffers this writer has allocated so far (reuse keeps it small).
  std::size_t buffers_allocated() const { return allocated_; }

 private:
  asio::awaitable<tl::expected<void, LinkError>> queue(std::vector<std::uint8_t> buffer, std::size_t length);
  asio::awaitable<tl::expected<void, LinkError>> flush();
  std::vector<std::uint8_t> take_buffer();

  UsbLinkConfig config_;
  std::shared_ptr<platform::usb::ClaimedInterface> interface_;
  std::unique_ptr<platform::usb::BulkEndpoint> endpoint_;
  std::size_t transfer_size_;
  std::uint16_t max_packet_;
  std::optional<std::vector<std::uint8_t>> current_;  // the partly filled transfer buffer
  std::size_t fill_ = 0;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t allocated_ = 0;
};

}  // namespace marrowby_vi_client::transport::usb
