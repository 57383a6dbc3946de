#pragma once
// The Store requests the app sends: the storage usage, and the erase of the device's storage.
#include "marrowby_vi_client/protocol/store/store_status.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_client/protocol/transport_error.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace marrowby_vi_client::protocol::store {

struct StoreError {
  struct Device {
    StoreStatus status;
    // The device's eMMC detail. Its wire form isn't known, so it is never decoded.
    std::optional<EmmcError> detail;
    bool operator==(const Device&) const = default;
  };
  std::variant<TransportError, Device> value;

  static StoreError device(std::uint8_t status) { return {Device{StoreStatus::from_status(status), std::nullopt}}; }
  static StoreError transport(TransportError e) { return {std::move(e)}; }
  const Device* as_device() const { return std::get_if<Device>(&value); }
  const TransportError* as_transport() const { return std::get_if<TransportError>(&value); }

  std::string message() const;
  std::string log_form() const;
};

// The text of a store request's error.
std::string fmt_store_error(const StoreError& error);

// The first 28 bytes of a GetStoreUsage reply body, in wire order (little-endian).
struct StoreUsage {
  std::array<std::uint8_t, 28> bytes{};
  std::uint64_t total_bytes() const;
  std::uint64_t free_bytes() const;
  std::uint16_t files() const;
};

asio::awaitable<tl::expected<StoreUsage, StoreError>> get_store_usage(transport::Transport& transport);

struct EraseTiming {
  // How long the erase waits for the device's answer; a device that restarts before it
  // answers has taken the erase.
  std::chrono::milliseconds reply_wait{3000};
};

// Asks the device to erase its storage as it next starts. When it takes the erase (status 0,
// no answer within the wait, or the link closing as it restarts) the transport is flushed and
// shut down, and the caller waits for the device's return; on every failure it is left open.
asio::awaitable<tl::expected<void, StoreError>> erase_storage(transport::Transport& transport, EraseFlags flags,
                                                              EraseTiming timing = {});

}  // namespace marrowby_vi_client::protocol::store
