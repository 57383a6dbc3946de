#pragma once
// The typed System requests the app sends around firmware: versions, system information, boot
// images, firmware state, restarts, identify, and the three requests of a firmware update.
#include "marrowby_vi_client/protocol/system/system_request_error.hpp"
#include "marrowby_vi_client/transport/transport.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace marrowby_vi_client::protocol::system {

using Bytes = std::vector<std::uint8_t>;

struct FirmwareVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t patch = 0;
  std::string text() const;  // "1.4.2"
  bool operator==(const FirmwareVersion&) const = default;
};

// The GetVersions reply: at least 10 bytes, little-endian; further bytes are ignored.
struct DeviceVersions {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t patch = 0;
  std::uint16_t protocol_version = 0;
  std::string text() const;  // "{major}.{minor}.{patch}"
  bool operator==(const DeviceVersions&) const = default;
};

struct SystemInfoRecord {
  std::array<std::uint8_t, 58> bytes{};
  Bytes rest;  // reply bytes after the record
  std::array<std::uint8_t, 6> mac_address() const;
};

struct BootImagesRecord {
  std::array<std::uint8_t, 64> bytes{};
  Bytes rest;
  // SHA-256 of the bootloader the device booted through.
  std::array<std::uint8_t, 32> bootloader_digest() const;
};

struct FirmwareStateRecord {
  std::uint8_t state = 0;  // 0, 1 (still installing) or 2 (running its recovery firmware)
  std::array<std::uint8_t, 13> bytes{};
  Bytes rest;
};

// The firmware state record read out.
struct FirmwareState {
  std::uint8_t state = 0;
  std::uint32_t wait_ms = 0;  // how long the device asks the app to wait before asking again
  std::uint8_t extra = 0;
  FirmwareVersion recovery_version;
  bool operator==(const FirmwareState&) const = default;
};

// Why the device's last update rolled back.
enum class RollbackCause : std::uint8_t { None = 0, LostPower = 1, Hung = 2, Panicked = 3, Reset = 4, Slept = 5, Other = 6 };
std::string rollback_cause_name(RollbackCause cause);

// The GetLastUpdate record: at least 15 bytes.
struct LastUpdate {
  RollbackCause rollback = RollbackCause::None;
  FirmwareVersion version;
  std::uint8_t app = 0;
  std::uint8_t reset_reason = 0;
  std::uint32_t count = 0;
  bool operator==(const LastUpdate&) const = default;
};

// The waits these requests make, shortened in tests.
struct RestartTiming {
  // How long a restart waits for the device's answer before it takes the restart as begun.
  std::chrono::milliseconds reply_wait{3000};
};

// A request of the firmware update, as log_update_refused records it.
struct UpdateRequest {
  struct Prepare { std::span<const std::uint8_t> image; };
  struct WriteBlock { std::uint32_t offset; std::span<const std::uint8_t> block; };
  struct Finalise {};
  std::variant<Prepare, WriteBlock, Finalise> value;
};

namespace update_flags {
inline constexpr std::uint8_t ENCRYPTED = 0x01;
inline constexpr std::uint8_t SIGNED = 0x02;
}  // namespace update_flags

// The 41-byte PrepareUpdate body: CRC-32 of the image, the authentication code, the length and
// the flags, little-endian.
std::array<std::uint8_t, 41> prepare_update_body(std::span<const std::uint8_t> image,
                                                 const std::array<std::uint8_t, 32>& auth_code, std::uint8_t flags);

asio::awaitable<tl::expected<DeviceVersions, SystemRequestError>> get_versions(transport::Transport& transport);
asio::awaitable<tl::expected<SystemInfoRecord, SystemRequestError>> get_system_info(transport::Transport& transport);
asio::awaitable<tl::expected<BootImagesRecord, SystemRequestError>> get_boot_images(transport::Transport& transport);
asio::awaitable<tl::expected<FirmwareStateRecord, SystemRequestError>> get_firmware_state(transport::Transport& transport);
// get_firmware_state read out; none when the device answers that it doesn't support it.
asio::awaitable<tl::expected<std::optional<FirmwareState>, SystemRequestError>> read_firmware_state(transport::Transport& transport);
std::optional<FirmwareState> decode_firmware_state(const FirmwareStateRecord& record);

// Whether the device's last update rolled back; logs a warning when it did. The caller sends it
// only to a device whose layout table lists it with layout::GET_LAST_UPDATE.
asio::awaitable<tl::expected<LastUpdate, SystemRequestError>> get_last_update(transport::Transport& transport);

// Restarts the device into its firmware or into its boot mode, then ends the connection: the
// device drops the link as it restarts, so no answer within the wait is taken as begun too.
asio::awaitable<tl::expected<void, SystemRequestError>> restart_device(transport::Transport transport, bool into_boot,
                                                                      RestartTiming timing = {});

// Makes the device show itself (its light flashes).
asio::awaitable<tl::expected<void, SystemRequestError>> identify_device(transport::Transport& transport);

// Announces an image; returns the number of blocks the device takes in flight (at least 1).
asio::awaitable<tl::expected<std::uint8_t, SystemRequestError>> prepare_update(transport::Transport& transport,
                                                                              std::span<const std::uint8_t> image,
                                                                              const std::array<std::uint8_t, 32>& auth_code,
                                                                              std::uint8_t flags);
// The error of a refused WriteUpdateBlock: its status byte and the bytes after the reply head.
SystemRequestError decode_device_reply(std::uint8_t status, std::span<const std::uint8_t> detail);
// Closes the image; returns the reply body (possibly empty).
asio::awaitable<tl::expected<Bytes, SystemRequestError>> finalise_update(transport::Transport& transport);

// Logs a refusal of an update request once, at warning level; a link failure isn't logged.
void log_update_refused(const UpdateRequest& request, const SystemRequestError& error);

}  // namespace marrowby_vi_client::protocol::system
