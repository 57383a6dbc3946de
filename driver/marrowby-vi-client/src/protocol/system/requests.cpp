/*
 * Sends the system requests to the device and turns each reply into a typed record or a
 * SystemRequestError. A request goes out through detail::transfer, split_reply parts the answer
 * into a status and the rest, and status 0 makes the rest the body, while another status becomes a
 * device error. The plain reads share read_body for this; the update requests split the reply
 * themselves, because they also decode a refusal's detail and log it. Some requests check their
 * layout first and stop before sending if that fails. Restarting differs from the others, as
 * silence or a lost link counts as success there.
 */
#include "marrowby_vi_client/protocol/system/requests.hpp"

#include "../request_io.hpp"
#include "marrowby_vi_client/protocol/layouts.hpp"

#include <platform/log/log.hpp>
#include <platform/runtime/time.hpp>

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace marrowby_vi_client::protocol::system {

namespace {

constexpr const char* TARGET = "marrowby_vi_client::protocol::system";

using detail::invalid_frame;
using detail::split_reply;

// The caller must make sure that at + 1 lies inside the span, as the index isn't tested here. The
// low byte comes first, so 34 12 reads as 0x1234.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened to 32 unsigned bits before its shift; shifted as a plain int, a top byte
  // of 0x80 or more would run into the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Writes exactly four bytes at out, low byte first, whatever the host's byte order: 0x01020304
// goes out as 04 03 02 01.
void put_le32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

using Reply = tl::expected<Bytes, TransportError>;

// The reply head of the reads: a link failure or a short reply is the link's error, a refusal
// the device's code without detail; success gives the body.
tl::expected<std::span<const std::uint8_t>, SystemRequestError> read_body(const Reply& reply) {
  if (!reply) return tl::unexpected(SystemRequestError::transport(reply.error()));
  auto head = split_reply(*reply);
  if (!head) return tl::unexpected(SystemRequestError::transport(head.error()));
  if (head->status != 0) return tl::unexpected(SystemRequestError::device(head->status));
  // The span points into the reply's own bytes, so a caller has to keep the reply in a local for
  // as long as it reads the body.
  return head->rest;
}

std::string request_text(const UpdateRequest& request) {
  if (std::holds_alternative<UpdateRequest::Prepare>(request.value)) return "System(PrepareUpdate)";
  if (std::holds_alternative<UpdateRequest::WriteBlock>(request.value)) return "System(WriteUpdateBlock)";
  // Finalise is what remains after the two tests, so a further alternative in UpdateRequest would
  // be logged under this name until it gets a test of its own.
  return "System(FinaliseUpdate)";
}

// The version the signed image header gives, when the bytes begin with one.
std::optional<std::string> header_version(std::span<const std::uint8_t> bytes) {
  // The size test runs first, so memcmp doesn't read past a short block, and it also covers the
  // fields up to byte 15 read below. With 01 00 02 00 03 00 00 00 at bytes 8 to 15 the version is
  // "1.2.3".
  if (bytes.size() < 128 || std::memcmp(bytes.data(), "EFU2", 4) != 0) return std::nullopt;
  return fmt::format("{}.{}.{}", le16(bytes, 8), le16(bytes, 10), le32(bytes, 12));
}

}  // namespace

std::string FirmwareVersion::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }
std::string DeviceVersions::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

// The address is the first six bytes of the record, in the order the device sent them.
std::array<std::uint8_t, 6> SystemInfoRecord::mac_address() const {
  std::array<std::uint8_t, 6> out{};
  std::copy_n(bytes.begin(), 6, out.begin());
  return out;
}

// The digest is the first 32 bytes of the record; what follows them stays in bytes.
std::array<std::uint8_t, 32> BootImagesRecord::bootloader_digest() const {
  std::array<std::uint8_t, 32> out{};
  std::copy_n(bytes.begin(), 32, out.begin());
  return out;
}

// Lays out the request by fixed offsets: the image's CRC-32 at 0, the auth code at 4, the image
// length at 36 and the flags at 40, which makes 4 + 32 + 4 + 1 = 41 bytes. Both integers are
// little-endian. An empty image skips the loop and sends CRC 0, zlib's starting value.
std::array<std::uint8_t, 41> prepare_update_body(std::span<const std::uint8_t> image,
                                                 const std::array<std::uint8_t, 32>& auth_code, std::uint8_t flags) {
  // zlib takes lengths as uInt: feed it in pieces so any image size is covered.
  uLong crc = crc32(0L, Z_NULL, 0);
  std::span<const std::uint8_t> left = image;
  while (!left.empty()) {
    std::size_t n = std::min<std::size_t>(left.size(), 1u << 30);
    // The running value goes back in with each piece, so the result equals one pass over the whole
    // image. An image of 2.5 GiB takes three rounds, of 1, 1 and 0.5 GiB.
    crc = crc32(crc, left.data(), static_cast<uInt>(n));
    left = left.subspan(n);
  }
  std::array<std::uint8_t, 41> body{};
  put_le32(body.data(), static_cast<std::uint32_t>(crc));
  std::copy(auth_code.begin(), auth_code.end(), body.begin() + 4);
  put_le32(body.data() + 36, static_cast<std::uint32_t>(image.size()));
  body[40] = flags;
  return body;
}

// The result is gathered in out instead of being returned early, so that one log call covers a
// link failure, a refusal and a short body alike.
asio::awaitable<tl::expected<DeviceVersions, SystemRequestError>> get_versions(transport::Transport& transport) {
  auto reply = co_await detail::transfer(transport, codes::GetVersions, {});
  auto body = read_body(reply);
  tl::expected<DeviceVersions, SystemRequestError> out;
  if (!body) {
    out = tl::unexpected(body.error());
  } else if (body->size() < 10) {
    out = tl::unexpected(SystemRequestError::transport(invalid_frame()));
  } else {
    out = DeviceVersions{le16(*body, 0), le16(*body, 2), le32(*body, 4), le16(*body, 8)};
  }
  if (!out) MVI_ERROR(TARGET, "get_versions", {"e", out.error().message()});
  co_return out;
}

asio::awaitable<tl::expected<SystemInfoRecord, SystemRequestError>> get_system_info(transport::Transport& transport) {
  auto reply = co_await detail::transfer(transport, codes::GetSystemInfo, {});
  auto body = read_body(reply);
  if (!body) co_return tl::unexpected(body.error());
  SystemInfoRecord record;
  // This test has to come before the copy, which takes the fixed length without looking at the
  // body's end.
  if (body->size() < record.bytes.size()) co_return tl::unexpected(SystemRequestError::transport(invalid_frame()));
  std::copy_n(body->begin(), record.bytes.size(), record.bytes.begin());
  // Whatever follows the fixed part is kept undecoded, so a longer reply loses nothing; a reply of
  // the exact length leaves rest empty.
  record.rest.assign(body->begin() + record.bytes.size(), body->end());
  co_return record;
}

asio::awaitable<tl::expected<BootImagesRecord, SystemRequestError>> get_boot_images(transport::Transport& transport) {
  // A failed layout check ends the call here as a transport error, before the request goes out.
  auto checked = check_request_layout(transport, codes::GetBootImages, layout::GET_BOOT_IMAGES);
  if (!checked) co_return tl::unexpected(SystemRequestError::transport(checked.error()));
  auto reply = co_await detail::transfer(transport, codes::GetBootImages, {});
  auto body = read_body(reply);
  if (!body) co_return tl::unexpected(body.error());
  BootImagesRecord record;
  if (body->size() < record.bytes.size()) co_return tl::unexpected(SystemRequestError::transport(invalid_frame()));
  std::copy_n(body->begin(), record.bytes.size(), record.bytes.begin());
  record.rest.assign(body->begin() + record.bytes.size(), body->end());
  co_return record;
}

asio::awaitable<tl::expected<FirmwareStateRecord, SystemRequestError>> get_firmware_state(transport::Transport& transport) {
  auto checked = check_request_layout(transport, codes::GetFirmwareState, layout::GET_FIRMWARE_STATE);
  if (!checked) co_return tl::unexpected(SystemRequestError::transport(checked.error()));
  auto reply = co_await detail::transfer(transport, codes::GetFirmwareState, {});
  auto body = read_body(reply);
  if (!body) co_return tl::unexpected(body.error());
  FirmwareStateRecord record;
  // The body is one state byte followed by the fixed part, hence the 1 + in the size test. That
  // test stands first so the state byte isn't read from an empty body. States 0, 1 and 2 pass, and
  // a higher one makes the frame invalid.
  if (body->size() < 1 + record.bytes.size() || (*body)[0] > 2) co_return tl::unexpected(SystemRequestError::transport(invalid_frame()));
  record.state = (*body)[0];
  std::copy_n(body->begin() + 1, record.bytes.size(), record.bytes.begin());
  record.rest.assign(body->begin() + 1 + static_cast<std::ptrdiff_t>(record.bytes.size()), body->end());
  co_return record;
}

// The state comes from the record's own field, not from bytes. In bytes a 32-bit value sits at 0,
// a single byte at 4 and the version at 5, 7 and 9, so the decode reads 13 bytes in all. It always
// gives a value; an empty result from read_firmware_state therefore comes from the device's
// refusal, not from here.
std::optional<FirmwareState> decode_firmware_state(const FirmwareStateRecord& record) {
  std::span<const std::uint8_t> b(record.bytes);
  return FirmwareState{record.state, le32(b, 0), b[4], FirmwareVersion{le16(b, 5), le16(b, 7), le32(b, 9)}};
}

asio::awaitable<tl::expected<std::optional<FirmwareState>, SystemRequestError>> read_firmware_state(transport::Transport& transport) {
  auto record = co_await get_firmware_state(transport);
  if (!record) {
    const auto* d = record.error().as_device();
    // A device that answers Unsupported is no failure to the caller: it gets success with an empty
    // optional. Other device codes and link errors are passed on as errors. The test of d matters
    // because as_device() gives null for a transport error.
    if (d && d->code == DeviceErrorCode::Unsupported) co_return std::optional<FirmwareState>{};
    co_return tl::unexpected(record.error());
  }
  co_return decode_firmware_state(*record);
}

std::string rollback_cause_name(RollbackCause cause) {
  switch (cause) {
    case RollbackCause::None: return "None";
    case RollbackCause::LostPower: return "LostPower";
    case RollbackCause::Hung: return "Hung";
    case RollbackCause::Panicked: return "Panicked";
    case RollbackCause::Reset: return "Reset";
    case RollbackCause::Slept: return "Slept";
    case RollbackCause::Other: return "Other";
  }
  // Reached by a value with no case above, which keeps its number: 9 gives "Unknown(9)". With no
  // default in the switch, a compiler can warn when a new cause lacks a name.
  return fmt::format("Unknown({})", static_cast<unsigned>(cause));
}

asio::awaitable<tl::expected<LastUpdate, SystemRequestError>> get_last_update(transport::Transport& transport) {
  auto reply = co_await detail::transfer(transport, codes::GetLastUpdate, {});
  auto body = read_body(reply);
  if (!body) co_return tl::unexpected(body.error());
  const auto& b = *body;
  // The cause is at 0, the version at 1 to 8, single bytes at 9 and 10 and a 32-bit value at 11 to
  // 14, so 15 bytes are needed. A cause above 6 is rejected before the cast to the enum.
  if (b.size() < 15 || b[0] > 6) co_return tl::unexpected(SystemRequestError::transport(invalid_frame()));
  LastUpdate last{static_cast<RollbackCause>(b[0]), FirmwareVersion{le16(b, 1), le16(b, 3), le32(b, 5)}, b[9], b[10], le32(b, 11)};
  // The warning is written on each call that finds a rollback, so reading this repeatedly repeats
  // it in the log. The call itself still succeeds.
  if (last.rollback != RollbackCause::None) {
    MVI_WARN(TARGET, "The device rolled back its last update", {"rollback", rollback_cause_name(last.rollback)},
             {"version", last.version.text()}, {"app", last.app}, {"reset_reason", last.reset_reason}, {"count", last.count});
  }
  co_return last;
}

// The transport is taken by value, unlike in the other requests, so the coroutine holds its own
// one across both waits.
asio::awaitable<tl::expected<void, SystemRequestError>> restart_device(transport::Transport transport, bool into_boot,
                                                                      RestartTiming timing) {
  const RequestCode code = into_boot ? codes::RestartIntoBoot : codes::Restart;
  // The wait starts as the request is handed over, so a full write queue cannot stretch it. No
  // answer in time, a failed link or status 0 all mean the restart has begun; the device drops
  // the link as it restarts.
  auto op = detail::transfer_within(transport, code, {}, timing.reply_wait);
  auto reply = co_await std::move(op);
  // The first test rules out a failed link and the second a wait that ended without an answer.
  // Only an answer that did arrive can make the restart fail, by being malformed or by carrying a
  // status other than 0.
  if (reply && *reply) {
    auto head = split_reply(**reply);
    if (!head) co_return tl::unexpected(SystemRequestError::transport(head.error()));
    if (head->status != 0) co_return tl::unexpected(SystemRequestError::device(head->status));
  }
  // Silence, a failed link and status 0 all come through here. A refusal has returned above, so it
  // leaves the transport open for further requests.
  co_await detail::flush_and_shut_down(transport, timing.reply_wait);
  co_return tl::expected<void, SystemRequestError>{};
}

asio::awaitable<tl::expected<void, SystemRequestError>> identify_device(transport::Transport& transport) {
  auto checked = check_request_layout(transport, codes::Identify, layout::IDENTIFY);
  if (!checked) co_return tl::unexpected(SystemRequestError::transport(checked.error()));
  // Static storage keeps the argument bytes valid however long the transfer views them.
  static constexpr std::uint8_t argument[] = {10};
  auto reply = co_await detail::transfer(transport, codes::Identify, argument);
  auto body = read_body(reply);
  if (!body) co_return tl::unexpected(body.error());
  co_return tl::expected<void, SystemRequestError>{};
}

// On success this gives the window the device allows, which is at least 1. The image must stay
// valid until the call completes, not just until the body is built, because a refusal reads its
// header again for the log.
asio::awaitable<tl::expected<std::uint8_t, SystemRequestError>> prepare_update(transport::Transport& transport,
                                                                              std::span<const std::uint8_t> image,
                                                                              const std::array<std::uint8_t, 32>& auth_code,
                                                                              std::uint8_t flags) {
  const auto body = prepare_update_body(image, auth_code, flags);
  auto reply = co_await detail::transfer(transport, codes::PrepareUpdate, body);
  // read_body isn't used here, since it drops the bytes after a refusal's status, and those hold
  // the detail decoded below.
  if (!reply) co_return tl::unexpected(SystemRequestError::transport(reply.error()));
  auto head = split_reply(*reply);
  if (!head) co_return tl::unexpected(SystemRequestError::transport(head.error()));
  if (head->status == 0) {
    // A success without a body counts as a window of 1, and so does a window byte of 0, so the
    // caller can't be left with no block to send. A byte of 8 gives 8.
    std::uint8_t window = head->rest.empty() ? 1 : head->rest[0];
    co_return window == 0 ? std::uint8_t{1} : window;
  }
  std::optional<UpdateRefusal> detail;
  // Detail that doesn't decode is no error of its own: the optional stays empty and the device's
  // code is still reported.
  if (auto r = decode_prepare_refusal(head->rest)) detail = UpdateRefusal{std::move(*r)};
  auto error = SystemRequestError::device(head->status, std::move(detail));
  // The log call has to come before the return, which moves the error away.
  log_update_refused(UpdateRequest{UpdateRequest::Prepare{image}}, error);
  co_return tl::unexpected(std::move(error));
}

// Builds the error for a refused block from a reply that is already split. Any status becomes a
// device error, even 0, so call it only once the reply is known to be a refusal. Unlike the
// prepare and finalise requests it doesn't log; log_update_refused is a separate call.
SystemRequestError decode_device_reply(std::uint8_t status, std::span<const std::uint8_t> detail) {
  std::optional<UpdateRefusal> refusal;
  if (auto r = decode_write_refusal(detail)) refusal = UpdateRefusal{std::move(*r)};
  return SystemRequestError::device(status, std::move(refusal));
}

asio::awaitable<tl::expected<Bytes, SystemRequestError>> finalise_update(transport::Transport& transport) {
  auto reply = co_await detail::transfer(transport, codes::FinaliseUpdate, {});
  if (!reply) co_return tl::unexpected(SystemRequestError::transport(reply.error()));
  auto head = split_reply(*reply);
  if (!head) co_return tl::unexpected(SystemRequestError::transport(head.error()));
  // The body is copied into an owning Bytes, because rest views the reply, which ends with this
  // coroutine.
  if (head->status == 0) co_return Bytes(head->rest.begin(), head->rest.end());
  std::optional<UpdateRefusal> detail;
  if (auto r = decode_finalise_refusal(head->rest)) detail = UpdateRefusal{std::move(*r)};
  auto error = SystemRequestError::device(head->status, std::move(detail));
  log_update_refused(UpdateRequest{UpdateRequest::Finalise{}}, error);
  co_return tl::unexpected(std::move(error));
}

// Logs refusals by the device only; a transport error returns without a trace. The level is tested
// before the fields are built, so a disabled Warn costs no formatting.
void log_update_refused(const UpdateRequest& request, const SystemRequestError& error) {
  const auto* device = error.as_device();
  if (!device) return;
  if (!platform::log::enabled(platform::log::Level::Warn, TARGET)) return;
  platform::log::Fields fields;
  fields.emplace_back("request", request_text(request));
  fields.emplace_back("code", device->code.name());
  if (device->detail) fields.emplace_back("detail", device->detail->log_form());
  // Stays empty for Finalise, which has no image bytes, so that request logs neither a size nor a
  // version.
  std::span<const std::uint8_t> bytes;
  if (const auto* p = std::get_if<UpdateRequest::Prepare>(&request.value)) {
    bytes = p->image;
    fields.emplace_back("size", static_cast<std::uint64_t>(bytes.size()));
  } else if (const auto* w = std::get_if<UpdateRequest::WriteBlock>(&request.value)) {
    bytes = w->block;
    fields.emplace_back("size", static_cast<std::uint64_t>(bytes.size()));
    fields.emplace_back("offset", w->offset);
  }
  // A block that doesn't begin with the image header adds no version field, so blocks from the
  // middle of an image are logged by size and offset alone.
  if (auto version = header_version(bytes)) fields.emplace_back("version", *version);
  platform::log::event(platform::log::Level::Warn, TARGET, fmt::format("The device refused the update: {}", error.message()),
                       std::move(fields));
}

}  // namespace marrowby_vi_client::protocol::system
