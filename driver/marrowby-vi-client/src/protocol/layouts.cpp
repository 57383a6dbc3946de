#include "marrowby_vi_client/protocol/layouts.hpp"

#include "request_io.hpp"

namespace marrowby_vi_client::protocol {

tl::expected<RequestLayouts, TransportError> parse_request_layouts(std::span<const std::uint8_t> body) {
  if (body.empty() || body.size() % 6 != 0) return tl::unexpected(detail::invalid_frame());
  RequestLayouts table;
  for (std::size_t at = 0; at < body.size(); at += 6) {
    const auto code = static_cast<std::uint16_t>(body[at] | (body[at + 1] << 8));
    const std::uint32_t fingerprint = static_cast<std::uint32_t>(body[at + 2]) | (static_cast<std::uint32_t>(body[at + 3]) << 8) |
                                      (static_cast<std::uint32_t>(body[at + 4]) << 16) |
                                      (static_cast<std::uint32_t>(body[at + 5]) << 24);
    table[RequestCode(code)] = fingerprint;
  }
  return table;
}

asio::awaitable<tl::expected<void, system::SystemRequestError>> read_request_layouts(transport::Transport& transport) {
  using system::SystemRequestError;
  auto reply = co_await detail::transfer(transport, codes::GetEndpoints, {});
  if (!reply) co_return tl::unexpected(SystemRequestError::transport(reply.error()));
  auto head = detail::split_reply(*reply);
  if (!head) co_return tl::unexpected(SystemRequestError::transport(head.error()));
  if (head->status != 0) co_return tl::unexpected(SystemRequestError::device(head->status));
  auto table = parse_request_layouts(head->rest);
  if (!table) co_return tl::unexpected(SystemRequestError::transport(table.error()));
  transport.replace_layouts(std::move(*table));
  co_return tl::expected<void, SystemRequestError>{};
}

tl::expected<void, TransportError> check_request_layout(const transport::Transport& transport,
                                                                   RequestCode code, std::uint32_t expected) {
  const auto table = transport.layouts();
  if (!table || table->empty()) return {};
  auto it = table->find(code);
  if (it == table->end() || it->second == expected) return {};
  return tl::unexpected(TransportError::layout_mismatch(code));
}

}  // namespace marrowby_vi_client::protocol
