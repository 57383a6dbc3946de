#pragma once
// Installing one firmware image on a connected device, the one way every update does it: the
// firmware step, the recovery-firmware write and the all-devices run call install_image with
// their own progress sink and label.
//
//   auto sink = MySink{};                                        // install_progress.hpp
//   auto op = install_image(transport, release.image, release.version, http, sink);
//   auto done = co_await std::move(op);                          // void or InstallError
//
// The stages, in order, each a coroutine of its own that a test can run alone:
//   download_image       GET through the shared HTTP client (https only, the body capped at
//                        IMAGE_CAP before anything is reserved); Downloading(received / length)
//                        per chunk when the length is announced and not 0;
//   check_image_digest   the release's SHA-256 against the bytes; nothing reaches the device
//                        before it passes;
//   prepare_image        Writing(0), then PrepareUpdate with the flags of the image's
//                        authentication; gives the device's window (at least 1);
//   write_update_blocks  3840-byte blocks, each sent as three pieces (code, offset, a slice of
//                        the buffer), at most `window` awaiting their replies, which are taken
//                        in sending order; Writing(acknowledged / length) per block; a refused
//                        block is decoded and logged, and nothing behind it is awaited;
//   finalise_image       Finalizing, then FinaliseUpdate.
// The image lives only for the run: nothing is kept and nothing is retried.
//
// The transport is borrowed for the whole run and used by this task alone.
#include "marrowby_vi_gui/updater/install_error.hpp"
#include "marrowby_vi_gui/updater/install_progress.hpp"

#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_releases/manifest.hpp"
#include "platform/http/client.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace marrowby_vi_gui::updater {

using marrowby_vi_client::transport::Transport;
using marrowby_vi_releases::update::ImageRecord;
using Bytes = std::vector<std::uint8_t>;

// The largest image or installer the app downloads: PrepareUpdate carries a 32-bit length, and
// a hostile Content-Length must not make the app reserve gigabytes.
inline constexpr std::size_t IMAGE_CAP = platform::http::DEFAULT_MAX_BODY_BYTES;

// Bytes of one WriteUpdateBlock.
inline constexpr std::size_t UPDATE_BLOCK_SIZE = 3840;

// Downloads `href`; an address that is not an absolute https URL fails before anything is sent.
asio::awaitable<tl::expected<Bytes, DownloadError>> download_image(std::string href,
                                                                   std::shared_ptr<platform::http::Client> http,
                                                                   std::string label, ProgressSink& sink);

// Corrupt when the record gives a digest the bytes do not have.
tl::expected<void, DownloadError> check_image_digest(const ImageRecord& image, std::span<const std::uint8_t> bytes);

// Reports Writing(0) and sends PrepareUpdate; the window the device takes.
asio::awaitable<tl::expected<std::uint8_t, SystemRequestError>> prepare_image(Transport& transport, const ImageRecord& image,
                                                                             std::span<const std::uint8_t> bytes,
                                                                             std::string label, ProgressSink& sink);

// Writes every block of `bytes` within `window` blocks in flight.
asio::awaitable<tl::expected<void, InstallError>> write_update_blocks(Transport& transport,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      std::uint8_t window, std::string label,
                                                                      ProgressSink& sink);

// Reports Finalizing and sends FinaliseUpdate.
asio::awaitable<tl::expected<void, SystemRequestError>> finalise_image(Transport& transport, std::string label,
                                                                       ProgressSink& sink);

// The whole install, stage after stage.
asio::awaitable<tl::expected<void, InstallError>> install_image(Transport& transport, ImageRecord image, std::string label,
                                                                std::shared_ptr<platform::http::Client> http,
                                                                ProgressSink& sink);

}  // namespace marrowby_vi_gui::updater
