/*
 * Answers a simulated device's requests from in-memory state, giving for each request optional
 * reply bytes and what is to happen to the link or device afterwards. install_request_handlers
 * registers the served codes with the simulator, whose handlers call answer(). Scripted answers
 * are tried first, then a switch picks the built-in behaviour. An update runs prepare, write_block
 * in offset order, then finalise. An accepted image and a requested erase are only recorded at
 * first, and take effect in on_restart, which the installed handlers run once the reply has been
 * handed over for sending.
 */
#include "testkit/vehicle_interface/handlers/device_requests.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace testkit::vehicle_interface {

namespace {

// Appends the low `width` bytes of v, least significant first: 0x1900 with width 2 gives 00 19.
// width must not exceed 8, because shifting a 64-bit value by 64 is undefined.
void put_le(Bytes& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Indexing a span isn't bounds checked, so callers make sure that four bytes exist at `at`. The
// casts come before the shifts so that a top byte of 0x80 or more doesn't shift into the sign bit
// of an int.
std::uint32_t get_le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Accepts ASCII from space to tilde. An empty span passes, so callers that need at least one
// character check the length themselves.
bool printable(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

std::uint32_t crc32_of(std::span<const std::uint8_t> b) {
  // This call returns zlib's starting value, which is also the result for an empty image.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes the length as uInt; images here are far below 4 GiB.
  crc = crc32(crc, b.data(), static_cast<uInt>(b.size()));
  return static_cast<std::uint32_t>(crc);
}

DeviceAnswer ok(std::span<const std::uint8_t> body = {}) { return {reply(status::OK, body), AfterReply::Nothing}; }
DeviceAnswer refused(std::uint8_t s, std::span<const std::uint8_t> detail = {}) { return {reply(s, detail), AfterReply::Nothing}; }

constexpr std::uint8_t FLAG_ENCRYPTED = 0x01;
constexpr std::uint8_t FLAG_SIGNED = 0x02;

}  // namespace

// Writes seven bits per byte, low group first, with the top bit set while more follow. 3840 is 30
// * 128 + 0, so it becomes 80 1E. The do-while makes zero still produce one byte.
DetailWriter& DetailWriter::varint(std::uint32_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    bytes_.push_back(b);
  } while (v);
  return *this;
}

DetailWriter& DetailWriter::byte(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

// Puts the status and a zero byte ahead of the body, so body offset n is found at n + 2 in the
// reply.
Bytes reply(std::uint8_t s, std::span<const std::uint8_t> body) {
  Bytes out;
  out.reserve(2 + body.size());
  out.push_back(s);
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

DeviceRequests::DeviceRequests() {
  // Every request the app checks, with the layouts this firmware lays them out in, and a few
  // requests the app doesn't check.
  layouts = {
      {codes::GET_VERSIONS, 0x5A17C3E2},
      {codes::GET_BOOT_IMAGES, fingerprints::GET_BOOT_IMAGES},
      {codes::GET_FIRMWARE_STATE, fingerprints::GET_FIRMWARE_STATE},
      {codes::GET_LAST_UPDATE, fingerprints::GET_LAST_UPDATE},
      {codes::IDENTIFY, fingerprints::IDENTIFY},
      {codes::GET_NETWORK_SETTINGS, fingerprints::NETWORK_SETTINGS_READ},
      {codes::SET_NETWORK_SETTINGS, fingerprints::SET_NETWORK_SETTINGS},
      {codes::RESET_NETWORK_SETTINGS, fingerprints::NETWORK_SETTINGS_READ},
      {codes::GET_STORE_USAGE, fingerprints::GET_STORE_USAGE},
      {codes::ERASE_STORAGE, fingerprints::ERASE_STORAGE},
      {codes::PREPARE_UPDATE, 0x0E11A0F3},
  };
  set_mac({0x24, 0x6F, 0x28, 0x1A, 0x2B, 0x3C});
  // Starts at 6 because the first six bytes hold the MAC that set_mac has just written.
  for (std::size_t i = 6; i < system_info.size(); ++i) system_info[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < boot_images.size(); ++i) boot_images[i] = static_cast<std::uint8_t>(0xB0 ^ i);
  // The Wi-Fi state is derived from the other network fields, so it has to be worked out before
  // the first record is read.
  settle_wifi();
}

void DeviceRequests::set_mac(const std::array<std::uint8_t, 6>& mac) { std::copy(mac.begin(), mac.end(), system_info.begin()); }

std::array<std::uint8_t, 6> DeviceRequests::mac() const {
  std::array<std::uint8_t, 6> out{};
  std::copy(system_info.begin(), system_info.begin() + 6, out.begin());
  return out;
}

// Answers for one code queue up and are used in the order they were added, one per request.
void DeviceRequests::script(std::uint16_t code, ScriptedAnswer answer) {
  scripted_[code].push_back(std::move(answer));
}

// Holds one answer per offset; a second call for the same offset replaces the first.
void DeviceRequests::refuse_block(std::uint32_t offset, ScriptedAnswer answer) {
  refused_blocks_[offset] = std::move(answer);
}

// install_request_handlers registers just these codes. A case added to answer() but not here is
// never reached through the simulator, which then replies with its own unhandled status.
const std::vector<std::uint16_t>& DeviceRequests::served_codes() {
  static const std::vector<std::uint16_t> all = {
      codes::GET_VERSIONS,        codes::RESTART_INTO_BOOT,    codes::RESTART,
      codes::PREPARE_UPDATE,      codes::WRITE_UPDATE_BLOCK,   codes::FINALISE_UPDATE,
      codes::GET_SYSTEM_INFO,     codes::GET_ENDPOINTS,        codes::GET_BOOT_IMAGES,
      codes::GET_NETWORK_SETTINGS, codes::SET_NETWORK_SETTINGS, codes::RESET_NETWORK_SETTINGS,
      codes::IDENTIFY,            codes::GET_FIRMWARE_STATE,   codes::GET_LAST_UPDATE,
      codes::GET_STORE_USAGE,     codes::ERASE_STORAGE,
  };
  return all;
}

// A scripted answer replaces the built-in handling altogether: no counter moves and no state
// changes. Once the queue for a code is empty, the switch serves that code again.
DeviceAnswer DeviceRequests::answer(std::uint16_t code, std::span<const std::uint8_t> body) {
  if (auto it = scripted_.find(code); it != scripted_.end() && !it->second.empty()) {
    // Moved out before pop_front, which destroys the queued element.
    ScriptedAnswer a = std::move(it->second.front());
    it->second.pop_front();
    // Unplug is tested before silent, so an answer with both set still drops the link.
    if (a.unplug) return {std::nullopt, AfterReply::DropLink};
    if (a.silent) return {std::nullopt, AfterReply::Nothing};
    return refused(a.status, a.detail);
  }
  switch (code) {
    case codes::GET_ENDPOINTS: return ok(endpoints());
    case codes::GET_VERSIONS: return ok(versions());
    case codes::GET_SYSTEM_INFO: {
      Bytes b(system_info.begin(), system_info.end());
      b.insert(b.end(), system_info_tail.begin(), system_info_tail.end());
      return ok(b);
    }
    case codes::GET_BOOT_IMAGES: {
      Bytes b(boot_images.begin(), boot_images.end());
      b.insert(b.end(), boot_images_tail.begin(), boot_images_tail.end());
      return ok(b);
    }
    case codes::GET_FIRMWARE_STATE: return firmware_state_answer();
    case codes::GET_LAST_UPDATE: return ok(last_update);
    case codes::IDENTIFY:
      if (body.size() != 1) return refused(status::INVALID_REQUEST);
      // Counted after the size check, so a refused request leaves both the count and the last
      // argument as they were.
      ++identify_count;
      identify_argument = body[0];
      return ok();
    case codes::RESTART:
      // The counter rises when the request is taken; the state changes of a restart wait for
      // on_restart.
      ++restarts;
      return {reply(status::OK), AfterReply::Restart};
    case codes::RESTART_INTO_BOOT:
      ++boot_restarts;
      return {reply(status::OK), AfterReply::RestartIntoBoot};
    case codes::GET_NETWORK_SETTINGS: return ok(network_record());
    case codes::SET_NETWORK_SETTINGS: return set_network(body);
    case codes::RESET_NETWORK_SETTINGS:
      reset_network();
      return ok(network_record());
    case codes::GET_STORE_USAGE: return store_usage();
    case codes::ERASE_STORAGE: return erase(body);
    case codes::PREPARE_UPDATE: return prepare(body);
    case codes::WRITE_UPDATE_BLOCK: return write_block(body);
    case codes::FINALISE_UPDATE: return finalise();
    default: return refused(status::UNSUPPORTED);
  }
}

// Applies what was waiting for a restart: first a scheduled erase, then an accepted image. It
// doesn't raise the restart counters, which answer() and erase() have already done.
void DeviceRequests::on_restart() {
  // Tests whether an erase is scheduled, not the value stored with it, so a request with argument
  // 0 erases as well.
  if (store.erase_scheduled) {
    store.free = store.total;
    store.files = 0;
    store.recovery_pending = false;
    store.erase_scheduled.reset();
    ++store.erases_done;
  }
  // A half-written upload doesn't survive a restart; the next block is refused until the update is
  // prepared again.
  update.prepared = false;
  update.received.clear();
  if (update.accepted_pending) {
    // Cleared whether or not the image boots, so one finalised image is considered at one restart
    // and a later restart can't start the finishing phase again.
    update.accepted_pending = false;
    static const Bytes none;
    const Bytes& image = update.finalised ? *update.finalised : none;
    // The size check covers the version fields read below, which end at byte 15. An image that is
    // shorter or lacks the marker leaves the reported version unchanged.
    if (update.boot_accepted_image && image.size() >= 16 && std::memcmp(image.data(), "EFU2", 4) == 0) {
      version_major = static_cast<std::uint16_t>(image[8] | (image[9] << 8));
      version_minor = static_cast<std::uint16_t>(image[10] | (image[11] << 8));
      version_patch = get_le32(image, 12);
      // Sets how many firmware state requests will report state 1 before the device's own state is
      // reported again.
      update.finishing = update.finish_polls;
    }
  }
  settle_wifi();
}

// Queued steps win over everything else, even when firmware_state_supported is false. After them
// comes the unsupported refusal, then the finishing countdown, then the plain state.
DeviceAnswer DeviceRequests::firmware_state_answer() {
  if (!firmware_state_steps.empty()) {
    const FirmwareStateStep step = firmware_state_steps.front();
    firmware_state_steps.pop_front();
    if (step.silent) return {std::nullopt, AfterReply::Nothing};
    return ok(firmware_state_body(step.state, step.wait_ms));
  }
  if (!firmware_state_supported) return refused(status::UNSUPPORTED);
  if (update.finishing > 0) {
    // Progress is counted in requests, not time: with finishing at 2, two requests report state 1
    // and the third reports firmware_state.
    --update.finishing;
    return ok(firmware_state_body(1, update.finish_wait_ms));
  }
  return ok(firmware_state_body());
}

// Emits six bytes per layout: the code in two bytes, then the fingerprint in four, both
// little-endian.
Bytes DeviceRequests::endpoints() const {
  Bytes b;
  for (auto [code, fingerprint] : layouts) {
    b.push_back(static_cast<std::uint8_t>(code & 0xFF));
    b.push_back(static_cast<std::uint8_t>(code >> 8));
    put_le(b, fingerprint, 4);
  }
  return b;
}

Bytes DeviceRequests::versions() const {
  Bytes b;
  put_le(b, version_major, 2);
  put_le(b, version_minor, 2);
  put_le(b, version_patch, 4);
  put_le(b, protocol_version, 2);
  b.insert(b.end(), versions_tail.begin(), versions_tail.end());
  return b;
}

Bytes DeviceRequests::firmware_state_body() const { return firmware_state_body(firmware_state, firmware_state_wait_ms); }

// Builds 14 bytes: state at 0, wait at 1, the extra byte at 5, then the recovery version at 6, 8
// and 10.
Bytes DeviceRequests::firmware_state_body(std::uint8_t state, std::uint32_t wait_ms) const {
  Bytes b{state};
  put_le(b, wait_ms, 4);
  b.push_back(firmware_state_extra);
  put_le(b, recovery_major, 2);
  put_le(b, recovery_minor, 2);
  put_le(b, recovery_patch, 4);
  return b;
}

// ---- network settings

Bytes DeviceRequests::network_record() const {
  // Fixed 203-byte record. Each string has a length byte and a fixed-size slot, and unused bytes
  // stay zero. The slots hold 29, 63, 32 and 63 bytes, the same limits set_network applies.
  Bytes r(203, 0);
  std::memcpy(r.data(), network.code.data(), 4);
  // Copies without checking the slot size, so strings placed in `network` directly must already
  // fit, or they overwrite the fields that follow.
  auto put = [&r](std::size_t length_at, const std::string& s) {
    r[length_at] = static_cast<std::uint8_t>(s.size());
    std::memcpy(r.data() + length_at + 1, s.data(), s.size());
  };
  put(4, network.name);
  r[34] = network.name_is_default ? 1 : 0;
  put(35, network.ap_password);
  r[99] = network.ap_password_is_default ? 1 : 0;
  r[100] = network.wifi_mode;
  put(101, network.network);
  put(134, network.network_password);
  r[198] = network.wifi_state;
  // The address is filled in just for state 3; otherwise its four bytes stay zero.
  if (network.wifi_state == 3) std::memcpy(r.data() + 199, network.joined_address.data(), 4);
  return r;
}

// Must run after any change to the mode, the network name or reachability. Mode 1 with a network
// gives 3 if it is reachable and 4 if not; anything else gives 1.
void DeviceRequests::settle_wifi() {
  if (network.wifi_mode == 1 && !network.network.empty()) {
    network.wifi_state = network.network_reachable ? 3 : 4;
  } else {
    network.wifi_state = 1;
  }
}

void DeviceRequests::reset_network() {
  network.name = network.default_name;
  network.name_is_default = true;
  network.ap_password = network.default_ap_password;
  network.ap_password_is_default = true;
  network.wifi_mode = 0;
  network.network.clear();
  network.network_password.clear();
  settle_wifi();
}

// Works on a copy and assigns it at the end, so a refusal at any step leaves the current settings
// whole. Flag bits select which fields change; the rest keep their values.
DeviceAnswer DeviceRequests::set_network(std::span<const std::uint8_t> body) {
  if (body.size() != 193) return refused(status::INVALID_REQUEST);
  const std::uint8_t flags = body[0];
  if (flags & 0xC0) return refused(status::INVALID_REQUEST);
  NetworkState next = network;

  if (flags & 0x01) {
    std::size_t n = body[1];
    // The length is checked before subspan, which keeps the slice inside the body: 29 characters
    // from offset 2 end at 30, just before the password length at 31.
    if (n == 0 || n > 29 || !printable(body.subspan(2, n))) return refused(status::NETWORK_NAME_INVALID);
    next.name.assign(body.begin() + 2, body.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    next.name_is_default = false;
  } else if (flags & 0x10) {
    // Reached only when bit 0x01 is clear, so a request that both sets a name and asks for the
    // default gets the new name.
    next.name = next.default_name;
    next.name_is_default = true;
  }
  if (flags & 0x02) {
    std::size_t n = body[31];
    if (n < 8 || n > 63 || !printable(body.subspan(32, n))) return refused(status::NETWORK_PASSWORD_INVALID);
    next.ap_password.assign(body.begin() + 32, body.begin() + 32 + static_cast<std::ptrdiff_t>(n));
    next.ap_password_is_default = false;
  } else if (flags & 0x20) {
    next.ap_password = next.default_ap_password;
    next.ap_password_is_default = true;
  }
  if (flags & 0x04) {
    if (body[95] > 1) return refused(status::INVALID_REQUEST);
    next.wifi_mode = body[95];
  }
  if (flags & 0x08) {
    std::size_t n = body[96];
    // Just the length is checked here, so a network name may hold unprintable bytes, unlike the
    // device's own name.
    if (n == 0 || n > 32) return refused(status::NETWORK_SSID_INVALID);
    std::size_t p = body[129];
    // Length 0 is accepted and stores an empty password; otherwise the range is 8 to 63.
    if (p != 0 && (p < 8 || p > 63 || !printable(body.subspan(130, p)))) return refused(status::NETWORK_PASSWORD_INVALID);
    next.network.assign(body.begin() + 97, body.begin() + 97 + static_cast<std::ptrdiff_t>(n));
    next.network_password.assign(body.begin() + 130, body.begin() + 130 + static_cast<std::ptrdiff_t>(p));
  }
  // Checked on the merged result, so mode 1 may be sent alone if a network was stored earlier.
  if (next.wifi_mode == 1 && next.network.empty()) return refused(status::NETWORK_SSID_INVALID);

  network = std::move(next);
  settle_wifi();
  return ok(network_record());
}

// ---- store

DeviceAnswer DeviceRequests::store_usage() const {
  if (!store.mounted) return refused(status::STORE_NOT_MOUNTED);
  Bytes b;
  put_le(b, store.total, 8);
  put_le(b, store.free, 8);
  put_le(b, 0x0000000100000200ull, 8);  // block size and erase group, not read by the app
  put_le(b, store.files, 2);
  put_le(b, 0, 2);
  return ok(b);
}

DeviceAnswer DeviceRequests::erase(std::span<const std::uint8_t> body) {
  // The single byte may be 0 or 1. Bit 0 is what lets the erase go ahead while a recovery is
  // pending.
  if (body.size() != 1 || (body[0] & ~0x01)) return refused(status::STORE_INVALID_REQUEST);
  if (store.job_running) return refused(status::STORE_JOB_RUNNING);
  if (store.recovery_pending && !(body[0] & 0x01)) return refused(status::STORE_RECOVERY_PENDING);
  // The device erases as it next starts, so it records the erase and restarts.
  store.erase_scheduled = body[0];
  ++restarts;
  return {reply(status::OK), AfterReply::Restart};
}

// ---- the update engine

DeviceAnswer DeviceRequests::prepare(std::span<const std::uint8_t> body) {
  // The 41 bytes are the CRC at 0, the auth code at 4, the length at 36 and the flags at 40. All
  // refusals come before the first assignment, so a bad request doesn't disturb an update already
  // prepared.
  if (body.size() != 41) return refused(status::INVALID_REQUEST);
  const std::uint8_t flags = body[40];
  if (flags & ~(FLAG_ENCRYPTED | FLAG_SIGNED)) {
    // The detail names just the unknown bits: flags 0x07 give tag 0 and then 0x04.
    return refused(status::INVALID_REQUEST, DetailWriter().varint(0).byte(static_cast<std::uint8_t>(flags & ~(FLAG_ENCRYPTED | FLAG_SIGNED))).take());
  }
  if ((flags & FLAG_ENCRYPTED) && (flags & FLAG_SIGNED)) return refused(status::INVALID_REQUEST, DetailWriter().varint(1).take());
  update.prepared = true;
  update.crc = get_le32(body, 0);
  std::copy(body.begin() + 4, body.begin() + 36, update.auth_code.begin());
  update.length = get_le32(body, 36);
  update.flags = flags;
  // Preparing again discards blocks already received, so the next block must start at offset 0.
  update.received.clear();
  update.blocks_written = 0;
  const Bytes window{update.window};
  return ok(window);
}

DeviceAnswer DeviceRequests::write_block(std::span<const std::uint8_t> body) {
  if (body.size() < 4) return refused(status::INVALID_REQUEST);
  const std::uint32_t offset = get_le32(body, 0);
  // Looked up before the prepared and order checks, so a planned refusal applies to its offset
  // whatever the update state. It is removed on use, and a retry of the same block is then handled
  // normally.
  if (auto it = refused_blocks_.find(offset); it != refused_blocks_.end()) {
    ScriptedAnswer a = std::move(it->second);
    refused_blocks_.erase(it);
    if (a.unplug) return {std::nullopt, AfterReply::DropLink};
    if (a.silent) return {std::nullopt, AfterReply::Nothing};
    return refused(a.status, a.detail);
  }
  if (!update.prepared) return refused(status::ATTEMPT_TO_WRITE_MISSING_UPDATE);
  const std::uint32_t expected = static_cast<std::uint32_t>(update.received.size());
  // Blocks must join end to end. After 3840 bytes, a block at 7680 is refused with both numbers in
  // the detail, and nothing is stored.
  if (offset != expected) {
    return refused(status::UPDATE_BLOCK_OUT_OF_ORDER, DetailWriter().varint(0).varint(expected).varint(offset).take());
  }
  auto data = body.subspan(4);
  if (data.empty()) return refused(status::INVALID_REQUEST);
  if (update.received.size() + data.size() > update.length) {
    // More than PrepareUpdate announced: the image doesn't fit what it was prepared for.
    return refused(status::UPDATE_IMAGE_INVALID, DetailWriter().varint(3).varint(4).varint(update.length).take());
  }
  update.received.insert(update.received.end(), data.begin(), data.end());
  ++update.blocks_written;
  return ok();
}

// A refusal keeps the received bytes and the prepared flag, so after a truncated attempt the
// missing blocks can still be written. An empty image passes if its announced length is 0.
DeviceAnswer DeviceRequests::finalise() {
  if (!update.prepared) return refused(status::ATTEMPT_TO_WRITE_MISSING_UPDATE);
  const auto received = static_cast<std::uint32_t>(update.received.size());
  if (received == 0 && update.length > 0) return refused(status::UPDATE_FINALISATION_INCORRECT, DetailWriter().varint(1).take());
  if (received != update.length) {
    return refused(status::UPDATE_FINALISATION_INCORRECT, DetailWriter().varint(2).varint(received).varint(update.length).take());
  }
  const std::uint32_t got = crc32_of(update.received);
  if (got != update.crc) {
    return refused(status::UPDATE_FINALISATION_INCORRECT, DetailWriter().varint(0).varint(update.crc).varint(got).take());
  }
  update.finalised = std::move(update.received);
  // A moved-from vector has unspecified contents, so it is cleared explicitly.
  update.received.clear();
  update.prepared = false;
  update.accepted_pending = true;
  return ok();
}

void install_request_handlers(SimulatedVehicleInterface& device) {
  for (std::uint16_t code : DeviceRequests::served_codes()) {
    device.on(code, [](SimulatedVehicleInterface& d, const Request& request) {
      DeviceAnswer a = d.state<DeviceRequests>().answer(request.code, request.body);
      // The link is dropped inside the handler, and no reply is sent.
      if (a.after == AfterReply::DropLink) {
        d.drop_link();
        return Reply::none();
      }
      if (!a.reply) return Reply::none();
      Reply r = Reply::payload(std::move(*a.reply));
      if (a.after == AfterReply::Nothing) return r;
      const bool into_boot = a.after == AfterReply::RestartIntoBoot;
      // The restart is attached as a follow-up so that the reply goes out before the link fails.
      // By then the simulator has released the state lock it held for the handler, which is why
      // the state is reached through with_state.
      return std::move(r).then([into_boot](SimulatedVehicleInterface& dev) {
        dev.with_state<DeviceRequests>([](DeviceRequests& m) { m.on_restart(); });
        if (into_boot) {
          dev.restart_into_boot();
        } else {
          dev.restart();
        }
      });
    });
  }
}

}  // namespace testkit::vehicle_interface
