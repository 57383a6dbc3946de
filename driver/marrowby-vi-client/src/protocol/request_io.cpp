#include "request_io.hpp"

#include "platform/runtime/time.hpp"

namespace marrowby_vi_client::protocol::detail {

asio::awaitable<tl::expected<Bytes, TransportError>> transfer(transport::Transport& transport, RequestCode code,
                                                              std::span<const std::uint8_t> body) {
  const auto code_bytes = code.bytes();
  const ByteSlice slices[] = {code_bytes, body};
  auto op = protocol_transfer_vectored(transport, slices);
  co_return co_await std::move(op);
}

asio::awaitable<tl::expected<PendingRequest, TransportError>> send(transport::Transport& transport, RequestCode code,
                                                                  std::span<const std::uint8_t> body) {
  const auto code_bytes = code.bytes();
  const ByteSlice slices[] = {code_bytes, body};
  auto op = protocol_send_vectored(transport, slices);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<tl::expected<Bytes, TransportError>>> receive_within(PendingRequest& pending,
                                                                                  std::chrono::milliseconds wait) {
  auto op = recv_routed_frame(pending);
  auto deadline = platform::runtime::deadline_after(wait);
  auto raced = platform::runtime::until_deadline(std::move(op), deadline);
  co_return co_await std::move(raced);
}

asio::awaitable<std::optional<tl::expected<Bytes, TransportError>>> transfer_within(transport::Transport& transport,
                                                                                   RequestCode code,
                                                                                   std::span<const std::uint8_t> body,
                                                                                   std::chrono::milliseconds wait) {
  using Out = std::optional<tl::expected<Bytes, TransportError>>;
  const auto deadline = platform::runtime::deadline_after(wait);
  auto queue = send(transport, code, body);
  auto queued = co_await platform::runtime::until_deadline(std::move(queue), deadline);
  if (!queued) co_return Out();
  if (!*queued) co_return Out(tl::unexpected((*queued).error()));
  auto op = recv_routed_frame(**queued);
  auto raced = platform::runtime::until_deadline(std::move(op), deadline);
  co_return co_await std::move(raced);
}

asio::awaitable<void> flush_and_shut_down(transport::Transport& transport, std::chrono::milliseconds wait) {
  auto flush = send_frame_with_timeout(transport);
  auto deadline = platform::runtime::deadline_after(wait);
  auto raced = platform::runtime::until_deadline(std::move(flush), deadline);
  (void)co_await std::move(raced);
  auto stop = transport::shutdown_transport(transport);
  co_await std::move(stop);
}

tl::expected<ReplyHead, TransportError> split_reply(const Bytes& reply) {
  if (reply.size() < 2) return tl::unexpected(invalid_frame());
  return ReplyHead{reply[0], std::span<const std::uint8_t>(reply).subspan(2)};
}

}  // namespace marrowby_vi_client::protocol::detail
