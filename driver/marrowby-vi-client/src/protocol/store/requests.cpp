#include "marrowby_vi_client/protocol/store/requests.hpp"

#include "../request_io.hpp"
#include "marrowby_vi_client/protocol/layouts.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::protocol::store {

namespace {


std::uint64_t le(const std::array<std::uint8_t, 28>& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

std::string StoreError::message() const {
  if (const auto* d = as_device()) {
    if (d->detail) return d->status.message() + ": " + emmc_error_text(*d->detail);
    return d->status.message();
  }
  return as_transport()->message();
}

std::string StoreError::log_form() const {
  if (const auto* d = as_device()) {
    if (d->detail) return fmt::format("Device {{ status: {}, detail: {} }}", d->status.name(), emmc_error_name(*d->detail));
    return fmt::format("Device {{ status: {} }}", d->status.name());
  }
  return "Transport(" + as_transport()->log_form() + ")";
}

std::string fmt_store_error(const StoreError& error) { return error.message(); }

std::uint64_t StoreUsage::total_bytes() const { return le(bytes, 0, 8); }
std::uint64_t StoreUsage::free_bytes() const { return le(bytes, 8, 8); }
std::uint16_t StoreUsage::files() const { return static_cast<std::uint16_t>(le(bytes, 24, 2)); }

asio::awaitable<tl::expected<StoreUsage, StoreError>> get_store_usage(transport::Transport& transport) {
  auto checked = check_request_layout(transport, codes::GetStoreUsage, layout::GET_STORE_USAGE);
  if (!checked) co_return tl::unexpected(StoreError::transport(checked.error()));
  auto reply = co_await protocol::detail::transfer(transport, codes::GetStoreUsage, {});
  if (!reply) co_return tl::unexpected(StoreError::transport(reply.error()));
  auto head = protocol::detail::split_reply(*reply);
  if (!head) co_return tl::unexpected(StoreError::transport(head.error()));
  if (head->status != 0) co_return tl::unexpected(StoreError::device(head->status));
  StoreUsage usage;
  if (head->rest.size() < usage.bytes.size()) co_return tl::unexpected(StoreError::transport(protocol::detail::invalid_frame()));
  std::copy_n(head->rest.begin(), usage.bytes.size(), usage.bytes.begin());
  co_return usage;
}

asio::awaitable<tl::expected<void, StoreError>> erase_storage(transport::Transport& transport, EraseFlags flags, EraseTiming timing) {
  auto checked = check_request_layout(transport, codes::EraseStorage, layout::ERASE_STORAGE);
  if (!checked) co_return tl::unexpected(StoreError::transport(checked.error()));
  const std::uint8_t body[] = {flags.bits};
  auto pending = co_await protocol::detail::send(transport, codes::EraseStorage, body);
  if (!pending) co_return tl::unexpected(StoreError::transport(pending.error()));
  auto reply = co_await protocol::detail::receive_within(*pending, timing.reply_wait);
  // Status 0, no answer in time, or the link closing as the device restarts: it took the erase.
  if (reply && *reply) {
    auto head = protocol::detail::split_reply(**reply);
    if (!head) co_return tl::unexpected(StoreError::transport(head.error()));
    if (head->status != 0) co_return tl::unexpected(StoreError::device(head->status));
  }
  co_await protocol::detail::flush_and_shut_down(transport, timing.reply_wait);
  co_return tl::expected<void, StoreError>{};
}

}  // namespace marrowby_vi_client::protocol::store
