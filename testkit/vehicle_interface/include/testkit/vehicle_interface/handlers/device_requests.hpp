#pragma once
// The device's side of the System and Store requests the app sends: the request-layout table,
// system information, boot images, firmware state, versions, restarts, identify, network
// settings, store usage and erase, and the firmware update engine. Written from the device's
// side: it reads request bodies and writes reply payloads (status, a byte, body) itself.
//
// Tests set the state directly, and can script any answer: a status with any detail bytes, or
// silence, for the next requests of a code, or for the update block at a given offset.
//
//   auto sim = SimulatedVehicleInterface::create(rt->executor());
//   install_request_handlers(*sim);
//   sim->with_state<DeviceRequests>([](DeviceRequests& d) { d.update.window = 2; });
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "testkit/vehicle_interface/simulated_vehicle_interface.hpp"

namespace testkit::vehicle_interface {

// Request codes as the device numbers them: module in the low byte, request in the high byte.
namespace codes {
inline constexpr std::uint16_t GET_VERSIONS = 0x0300;
inline constexpr std::uint16_t RESTART_INTO_BOOT = 0x0800;
inline constexpr std::uint16_t RESTART = 0x0900;
inline constexpr std::uint16_t PREPARE_UPDATE = 0x0A00;
inline constexpr std::uint16_t WRITE_UPDATE_BLOCK = 0x0B00;
inline constexpr std::uint16_t FINALISE_UPDATE = 0x0C00;
inline constexpr std::uint16_t GET_SYSTEM_INFO = 0x1200;
inline constexpr std::uint16_t GET_ENDPOINTS = 0x1800;
inline constexpr std::uint16_t GET_BOOT_IMAGES = 0x1900;
inline constexpr std::uint16_t GET_NETWORK_SETTINGS = 0x1B00;
inline constexpr std::uint16_t SET_NETWORK_SETTINGS = 0x1C00;
inline constexpr std::uint16_t RESET_NETWORK_SETTINGS = 0x1D00;
inline constexpr std::uint16_t IDENTIFY = 0x1E00;
inline constexpr std::uint16_t GET_FIRMWARE_STATE = 0x2300;
inline constexpr std::uint16_t GET_LAST_UPDATE = 0x2500;
inline constexpr std::uint16_t GET_STORE_USAGE = 0x0904;
inline constexpr std::uint16_t ERASE_STORAGE = 0x0A04;
}  // namespace codes

// Status bytes the device answers with.
namespace status {
inline constexpr std::uint8_t OK = 0;
inline constexpr std::uint8_t INVALID_REQUEST = 1;
inline constexpr std::uint8_t ATTEMPT_TO_WRITE_MISSING_UPDATE = 3;
inline constexpr std::uint8_t INVALID_BLOCK_SIZE = 4;
inline constexpr std::uint8_t UPDATE_FINALISATION_INCORRECT = 5;
inline constexpr std::uint8_t UPDATE_BLOCK_OUT_OF_ORDER = 10;
inline constexpr std::uint8_t UPDATE_IMAGE_INVALID = 12;
inline constexpr std::uint8_t NETWORK_NAME_INVALID = 22;
inline constexpr std::uint8_t NETWORK_PASSWORD_INVALID = 23;
inline constexpr std::uint8_t NETWORK_SSID_INVALID = 24;
inline constexpr std::uint8_t UNSUPPORTED = 255;
inline constexpr std::uint8_t STORE_INVALID_REQUEST = 1;
inline constexpr std::uint8_t STORE_NOT_MOUNTED = 2;
inline constexpr std::uint8_t STORE_RECOVERY_PENDING = 16;
inline constexpr std::uint8_t STORE_JOB_RUNNING = 18;
}  // namespace status

// The layout fingerprints this firmware reports for the requests it serves.
namespace fingerprints {
inline constexpr std::uint32_t GET_BOOT_IMAGES = 0x72386E9F;
inline constexpr std::uint32_t GET_FIRMWARE_STATE = 0xD1C58BC8;
inline constexpr std::uint32_t GET_LAST_UPDATE = 0xFB24CD01;
inline constexpr std::uint32_t IDENTIFY = 0x84BC9ABA;
inline constexpr std::uint32_t NETWORK_SETTINGS_READ = 0xCFE1155B;
inline constexpr std::uint32_t SET_NETWORK_SETTINGS = 0x168AE293;
inline constexpr std::uint32_t GET_STORE_USAGE = 0x3437F9C7;
inline constexpr std::uint32_t ERASE_STORAGE = 0x84BC9ABA;
}  // namespace fingerprints

// Unsigned LEB128 and raw bytes, for the refusal details the device writes.
class DetailWriter {
 public:
  DetailWriter& varint(std::uint32_t v);
  DetailWriter& byte(std::uint8_t v);
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// A reply payload: status, a byte the client doesn't read, then body or detail.
Bytes reply(std::uint8_t status, std::span<const std::uint8_t> body = {});

// An answer a test scripts in place of the device's own: a status and detail, silence, or the
// cable pulled as the request arrives (no answer, and the device leaves the bus).
struct ScriptedAnswer {
  std::uint8_t status = 0;
  Bytes detail;
  bool silent = false;
  bool unplug = false;
  static ScriptedAnswer refuse(std::uint8_t status, Bytes detail = {}) { return {status, std::move(detail), false, false}; }
  static ScriptedAnswer no_reply() { return {0, {}, true, false}; }
  static ScriptedAnswer pull_cable() { return {0, {}, true, true}; }
};

struct NetworkState {
  std::array<char, 4> code{'7', 'K', '2', 'Q'};
  std::string default_name = "MVI-7K2Q";
  std::string default_ap_password = "marrowby-7k2q";
  std::string name = default_name;
  bool name_is_default = true;
  std::string ap_password = default_ap_password;
  bool ap_password_is_default = true;
  std::uint8_t wifi_mode = 0;  // 0 own access point, 1 join a network
  std::string network;
  std::string network_password;
  // What the device does when told to join: reach the network (state 3 at `joined_address`)
  // or fall back to its own access point (state 4).
  bool network_reachable = true;
  std::array<std::uint8_t, 4> joined_address{192, 168, 4, 2};
  std::uint8_t wifi_state = 1;
};

struct StoreState {
  bool mounted = true;
  std::uint64_t total = 16ull << 30;
  std::uint64_t free = 12ull << 30;
  std::uint16_t files = 3;
  bool recovery_pending = false;
  bool job_running = false;
  std::optional<std::uint8_t> erase_scheduled;  // flags of an accepted erase, done at the next start
  unsigned erases_done = 0;
};

// One answer to GetFirmwareState, scripted ahead of the device's own.
struct FirmwareStateStep {
  std::uint8_t state = 0;  // 1: still installing
  std::uint32_t wait_ms = 0;
  bool silent = false;  // no answer at all
};

struct UpdateState {
  std::uint8_t window = 4;  // blocks the device takes in flight
  bool prepared = false;
  std::uint32_t crc = 0;
  std::uint32_t length = 0;
  std::uint8_t flags = 0;
  std::array<std::uint8_t, 32> auth_code{};
  Bytes received;  // the image as written so far
  std::optional<Bytes> finalised;  // the last image that FinaliseUpdate accepted
  unsigned blocks_written = 0;
  // The next restart boots an accepted image: one that carries a version header ("EFU2", the
  // version at bytes 8-15) makes the device run that version. Off: it rolls back and keeps
  // the firmware it had.
  bool boot_accepted_image = true;
  bool accepted_pending = false;  // accepted by FinaliseUpdate, not yet booted
  // After booting a new image the device is still installing it for this many firmware-state
  // requests (state 1, asking to wait `finish_wait_ms`), then reports 0.
  unsigned finish_polls = 2;
  std::uint32_t finish_wait_ms = 0;
  unsigned finishing = 0;  // state-1 answers still to give
};

// What a handled request asks of the device's lifecycle once the reply is out.
enum class AfterReply { Nothing, Restart, RestartIntoBoot, DropLink };

struct DeviceAnswer {
  std::optional<Bytes> reply;  // none: the device stays silent
  AfterReply after = AfterReply::Nothing;
};

// The state of one simulated device and its answers to the requests above. It lives as the
// device's per-device state, so reach it inside a handler or through with_state.
class DeviceRequests {
 public:
  DeviceRequests();

  // The request-layout table it reports, in order (a repeated code is sent as it stands).
  std::vector<std::pair<std::uint16_t, std::uint32_t>> layouts;
  std::array<std::uint8_t, 58> system_info{};  // bytes 0-5: the MAC address
  std::array<std::uint8_t, 64> boot_images{};  // bytes 0-31: digest of the bootloader it booted through
  Bytes system_info_tail, boot_images_tail;
  bool firmware_state_supported = true;
  std::uint8_t firmware_state = 0;
  std::uint32_t firmware_state_wait_ms = 0;
  std::uint8_t firmware_state_extra = 0;
  std::uint16_t recovery_major = 1, recovery_minor = 0;
  std::uint32_t recovery_patch = 0;
  std::uint16_t version_major = 1, version_minor = 4;
  std::uint32_t version_patch = 2;
  std::uint16_t protocol_version = 3;
  Bytes versions_tail;
  // GetLastUpdate's record: rollback cause, version, app, reset reason, count.
  std::array<std::uint8_t, 15> last_update{};
  NetworkState network;
  StoreState store;
  UpdateState update;
  unsigned identify_count = 0;
  std::optional<std::uint8_t> identify_argument;
  unsigned restarts = 0, boot_restarts = 0;
  // Answers to the next GetFirmwareState requests, one each, ahead of the device's own state.
  std::deque<FirmwareStateStep> firmware_state_steps;

  void set_mac(const std::array<std::uint8_t, 6>& mac);
  std::array<std::uint8_t, 6> mac() const;

  // Scripts the answer to the next request(s) of `code`, in order, ahead of the device's own.
  void script(std::uint16_t code, ScriptedAnswer answer);
  // Scripts the answer to the WriteUpdateBlock at `offset`, once.
  void refuse_block(std::uint32_t offset, ScriptedAnswer answer);
  // The cable is pulled as the WriteUpdateBlock at `offset` arrives: it and the blocks in
  // flight behind it go unanswered, and the device leaves the bus.
  void unplug_at_block(std::uint32_t offset) { refuse_block(offset, ScriptedAnswer::pull_cable()); }

  // The device's answer to one request (body: the bytes after the request code).
  DeviceAnswer answer(std::uint16_t code, std::span<const std::uint8_t> body);

  // What the device does as it starts again after a restart: it erases a scheduled erase and
  // drops an update in progress.
  void on_restart();

  // The codes this model answers.
  static const std::vector<std::uint16_t>& served_codes();

 private:
  Bytes endpoints() const;
  Bytes versions() const;
  Bytes firmware_state_body() const;
  Bytes firmware_state_body(std::uint8_t state, std::uint32_t wait_ms) const;
  DeviceAnswer firmware_state_answer();
  Bytes network_record() const;
  DeviceAnswer set_network(std::span<const std::uint8_t> body);
  void reset_network();
  void settle_wifi();
  DeviceAnswer store_usage() const;
  DeviceAnswer erase(std::span<const std::uint8_t> body);
  DeviceAnswer prepare(std::span<const std::uint8_t> body);
  DeviceAnswer write_block(std::span<const std::uint8_t> body);
  DeviceAnswer finalise();

  std::map<std::uint16_t, std::deque<ScriptedAnswer>> scripted_;
  std::map<std::uint32_t, ScriptedAnswer> refused_blocks_;
};

// Registers the handlers of every code DeviceRequests serves on `device`; a restart (or an
// accepted erase) leaves the bus once the reply is out and comes back.
void install_request_handlers(SimulatedVehicleInterface& device);

}  // namespace testkit::vehicle_interface
