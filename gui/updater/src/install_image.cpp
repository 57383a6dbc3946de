/*
 * Takes a firmware image from its download address to a finished write on the device. The image is
 * held in memory whole, its digest is checked, and then the device is told to prepare, is sent the
 * blocks and is told to finalise. Preparing yields the window, which limits how many blocks may be
 * unanswered at once. Each stage reports to the same sink under the same label, and the first
 * failure ends the install with an error naming its stage.
 */
#include "marrowby_vi_gui/updater/install_image.hpp"

#include "marrowby_vi_client/protocol/exchange.hpp"
#include "marrowby_vi_client/protocol/request_code.hpp"
#include "marrowby_vi_client/protocol/system/prepare_flags.hpp"
#include "marrowby_vi_client/protocol/system/requests.hpp"
#include "marrowby_vi_releases/digest.hpp"

#include <array>
#include <deque>
#include <optional>
#include <utility>

namespace marrowby_vi_gui::updater {

namespace protocol = marrowby_vi_client::protocol;
namespace system = marrowby_vi_client::protocol::system;

namespace {

// `total` must not be zero. The download calls this only for an announced length, and the write
// only after a block was answered, which means the image is not empty.
float fraction(std::uint64_t done, std::uint64_t total) { return static_cast<float>(done) / static_cast<float>(total); }

// Least significant byte first: 0x00012345 becomes 45 23 01 00.
std::array<std::uint8_t, 4> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// One block sent and not yet answered.
struct InFlight {
  protocol::PendingRequest pending;
  // Offset and length are kept so that a late refusal can be reported and logged against the block
  // it belongs to.
  std::uint32_t offset = 0;
  std::size_t length = 0;
};

}  // namespace

asio::awaitable<tl::expected<Bytes, DownloadError>> download_image(std::string href,
                                                                   std::shared_ptr<platform::http::Client> http,
                                                                   std::string label, ProgressSink& sink) {
  auto request = platform::http::Request::get(std::move(href));
  request.max_body_bytes = IMAGE_CAP;
  auto open = http->open(std::move(request));
  auto stream = co_await std::move(open);
  if (!stream) co_return tl::unexpected(DownloadError::fetch(std::move(stream.error())));
  // Only statuses from 400 to 599 are turned into errors at this point; with another status the
  // body is read as the image.
  if (stream->status() >= 400 && stream->status() <= 599) {
    co_return tl::unexpected(DownloadError::fetch(HttpError::status_error(stream->status())));
  }
  // The client has already refused an announced length above the cap, so this reserve is bounded.
  const std::uint64_t length = stream->content_length().value_or(0);
  Bytes image;
  if (length > 0) image.reserve(static_cast<std::size_t>(length));
  for (;;) {
    auto next = stream->next();
    auto chunk = co_await std::move(next);
    if (!chunk) co_return tl::unexpected(DownloadError::fetch(std::move(chunk.error())));
    // An empty chunk value marks the end of the body, as distinct from the failed read handled
    // above.
    if (!*chunk) break;
    image.insert(image.end(), (*chunk)->begin(), (*chunk)->end());
    // A length of 0 stands for none announced; the body is still collected, but there is no total
    // to measure progress against.
    if (length > 0) sink.report(label, InstallProgress::downloading(fraction(image.size(), length)));
  }
  co_return image;
}

// A record without a digest passes an empty `expected` on, leaving sha256_differs to decide what
// that means.
tl::expected<void, DownloadError> check_image_digest(const ImageRecord& image, std::span<const std::uint8_t> bytes) {
  std::optional<std::string_view> expected;
  if (image.sha256) expected = *image.sha256;
  if (marrowby_vi_releases::sha256_differs(expected, bytes)) return tl::unexpected(DownloadError::corrupt());
  return {};
}

// Reports a write fraction of 0 first, so the display leaves the download stage while the device
// prepares. The byte returned on success becomes the window for write_update_blocks.
asio::awaitable<tl::expected<std::uint8_t, SystemRequestError>> prepare_image(Transport& transport, const ImageRecord& image,
                                                                             std::span<const std::uint8_t> bytes,
                                                                             std::string label, ProgressSink& sink) {
  sink.report(label, InstallProgress::writing(0.0F));
  const auto auth = system::prepare_flags(image.auth);
  auto op = system::prepare_update(transport, bytes, auth.auth_code, auth.flags);
  co_return co_await std::move(op);
}

// Keeps up to `window` blocks in flight and awaits replies in sending order. With a window of 2
// and three blocks, it sends the first two, awaits the first reply, sends the third, then awaits
// the other two replies.
asio::awaitable<tl::expected<void, InstallError>> write_update_blocks(Transport& transport,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      std::uint8_t window, std::string label,
                                                                      ProgressSink& sink) {
  // A window of 0 is raised to 1; otherwise nothing would be sent, and the empty ring would be
  // taken for a completed write.
  const std::size_t capacity = window == 0 ? 1 : window;
  const auto code = protocol::codes::WriteUpdateBlock.bytes();
  std::deque<InFlight> ring;
  std::size_t next = 0;  // offset of the next block to send
  std::uint64_t written = 0;
  auto failed = [](std::uint32_t offset, SystemRequestError e) {
    return tl::unexpected(InstallError{InstallError::Write{offset, std::move(e)}});
  };
  for (;;) {
    while (ring.size() < capacity && next < bytes.size()) {
      const auto offset = static_cast<std::uint32_t>(next);
      // The last block may be short: if the block size were 1000, an image of 2500 bytes would go
      // out as 1000, 1000 and 500.
      const std::size_t length = std::min(UPDATE_BLOCK_SIZE, bytes.size() - next);
      const auto offset_bytes = le32(offset);
      // The pieces are views, not copies, so the code, the offset bytes and the image must stay
      // alive until the send has been awaited.
      const protocol::ByteSlice pieces[] = {code, offset_bytes, bytes.subspan(next, length)};
      auto send = protocol::protocol_send_vectored(transport, pieces);
      auto pending = co_await std::move(send);
      if (!pending) co_return failed(offset, SystemRequestError::transport(pending.error()));
      ring.push_back(InFlight{std::move(*pending), offset, length});
      next += length;
    }
    // The loop above has just filled the ring if any bytes were left, so an empty ring means each
    // block was sent and answered. An empty image ends here at once.
    if (ring.empty()) co_return tl::expected<void, InstallError>{};
    InFlight oldest = std::move(ring.front());
    ring.pop_front();
    auto recv = protocol::recv_routed_frame(oldest.pending);
    auto reply = co_await std::move(recv);
    if (!reply) co_return failed(oldest.offset, SystemRequestError::transport(reply.error()));
    // Byte 0 is the status and the payload starts at byte 2, so a shorter reply cannot be decoded.
    if (reply->size() < 2) co_return failed(oldest.offset, SystemRequestError::transport(protocol::TransportError::invalid_frame()));
    const std::uint8_t status = (*reply)[0];
    if (status != 0) {
      auto error = system::decode_device_reply(status, std::span<const std::uint8_t>(*reply).subspan(2));
      system::log_update_refused(
          system::UpdateRequest{system::UpdateRequest::WriteBlock{oldest.offset, bytes.subspan(oldest.offset, oldest.length)}},
          error);
      co_return failed(oldest.offset, std::move(error));
    }
    // Counts answered blocks, not sent ones, so the fraction reaches 1 only with the last reply.
    written += oldest.length;
    sink.report(label, InstallProgress::writing(fraction(written, bytes.size())));
  }
}

asio::awaitable<tl::expected<void, SystemRequestError>> finalise_image(Transport& transport, std::string label,
                                                                       ProgressSink& sink) {
  sink.report(label, InstallProgress::finalizing());
  auto op = system::finalise_update(transport);
  auto done = co_await std::move(op);
  if (!done) co_return tl::unexpected(std::move(done.error()));
  co_return tl::expected<void, SystemRequestError>{};
}

// The order protects the device: the digest is checked before the prepare request, so a
// mismatching image is dropped before anything is sent to it.
asio::awaitable<tl::expected<void, InstallError>> install_image(Transport& transport, ImageRecord image, std::string label,
                                                                std::shared_ptr<platform::http::Client> http,
                                                                ProgressSink& sink) {
  using Result = tl::expected<void, InstallError>;
  auto download = download_image(image.href, std::move(http), label, sink);
  auto bytes = co_await std::move(download);
  if (!bytes) co_return Result(tl::unexpect, InstallError{InstallError::Download{std::move(bytes.error())}});
  if (auto checked = check_image_digest(image, *bytes); !checked) {
    // A digest mismatch is reported as a download failure, since the device has not been involved
    // yet.
    co_return Result(tl::unexpect, InstallError{InstallError::Download{std::move(checked.error())}});
  }

  auto prepare = prepare_image(transport, image, *bytes, label, sink);
  auto window = co_await std::move(prepare);
  if (!window) co_return Result(tl::unexpect, InstallError{InstallError::Prepare{std::move(window.error())}});

  auto write = write_update_blocks(transport, *bytes, *window, label, sink);
  auto written = co_await std::move(write);
  if (!written) co_return written;

  // The image is not needed past the last block.
  Bytes().swap(*bytes);
  auto finalise = finalise_image(transport, label, sink);
  auto closed = co_await std::move(finalise);
  if (!closed) co_return Result(tl::unexpect, InstallError{InstallError::Finalise{std::move(closed.error())}});
  co_return Result{};
}

}  // namespace marrowby_vi_gui::updater
