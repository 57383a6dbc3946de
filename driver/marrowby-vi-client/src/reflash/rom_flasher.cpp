/*
 * Speaks the serial protocol of the ESP32-S3 ROM loader to put an image into flash. connect() must
 * come first: it resets the chip into the loader, syncs, checks the chip ID and sets up the flash.
 * write() then sends blocks and compares an MD5, and reset_into_firmware() ends the session. All
 * of them go through send() and receive(), which share the port, the SLIP decoder and a queue of
 * decoded packets; replies are matched to requests by command byte, in order. An error during a
 * write is passed through explain_mid_job(), which finds out whether the chip restarted.
 */
#include "marrowby_vi_client/reflash/rom_flasher.hpp"

#include "platform/log/log.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <thread>

namespace marrowby_vi_client::reflash {

namespace {

constexpr const char* kTarget = "marrowby_vi_client::reflash";
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Low byte first whatever the host's byte order: 0x12345678 goes out as 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> ws) {
  std::vector<std::uint8_t> out;
  for (auto w : ws) put32(out, w);
  return out;
}

// XOR of all bytes, starting from 0xEF: the data 01 02 gives 0xEF, 0xEE, then 0xEC.
std::uint32_t data_checksum(std::span<const std::uint8_t> data) {
  std::uint8_t c = 0xEF;
  for (auto b : data) c ^= b;
  return c;
}

// The ROM's answer to a block whose checksum did not match what it received.
bool is_garbled_block(const FlasherError& e) { return e.kind == FlasherError::Kind::Failed && e.code == 0x07; }

constexpr std::uint64_t kSectorSize = 4096;

// A time-out that grows with the size of the region the ROM works through.
milliseconds sized_timeout(milliseconds per_mib, std::size_t bytes, milliseconds floor) {
  // At 8000 ms per MiB, 65536 bytes give 500 ms; a floor of 3000 ms would then win.
  auto t = milliseconds(static_cast<long long>(static_cast<double>(per_mib.count()) *
                                               static_cast<double>(bytes) / (1024.0 * 1024.0)));
  return std::max(t, floor);
}

// Registers of the RTC control block that the loader leaves as the firmware set them.
constexpr std::uint32_t kRtcWdtConfig0 = 0x60008098;
constexpr std::uint32_t kRtcWdtProtect = 0x600080B0;
constexpr std::uint32_t kRtcWdtUnlockKey = 0x50D83AA1;
constexpr std::uint32_t kSuperWdtConfig = 0x600080B4;
constexpr std::uint32_t kSuperWdtProtect = 0x600080B8;
constexpr std::uint32_t kSuperWdtUnlockKey = 0x8F1D312A;
// Serves as both value and mask in disable_watchdogs(), so the other bits of the register keep
// their state.
constexpr std::uint32_t kSuperWdtAutoFeed = 1u << 31;
constexpr std::uint32_t kRtcOption1 = 0x6000812C;
// Used as a mask with the value 0, which clears this bit and no other.
constexpr std::uint32_t kForceDownloadBoot = 1u << 0;

// A refusal or silence once the write has begun often means the chip restarted under us: a
// fresh loader knows no FLASH_BEGIN and refuses the blocks with "failed to act".
FlasherError as_mid_job_error(FlasherError e) {
  if (e.kind == FlasherError::Kind::Failed && e.code == 0x06) {
    // The code stays 0x06, which lets message() tell this case from a restart noticed by a new
    // SYNC, where the code is 0.
    e.kind = FlasherError::Kind::ChipReset;
  } else if (e.kind == FlasherError::Kind::Timeout) {
    e.mid_job = true;
  }
  return e;
}

// Carries no command, because the line itself failed and not the exchange of one message.
FlasherError serial_failure(platform::serial::SerialError e) {
  FlasherError f;
  f.kind = FlasherError::Kind::Serial;
  f.serial = std::move(e);
  return f;
}

FlasherError of_kind(FlasherError::Kind kind, RomCommand cmd) {
  FlasherError f;
  f.kind = kind;
  f.command = static_cast<std::uint8_t>(cmd);
  return f;
}

}  // namespace

// A byte that matches no known command is printed as two hex digits, so an error can always name
// what was sent.
std::string command_name(std::uint8_t code) {
  switch (static_cast<RomCommand>(code)) {
    case RomCommand::FlashBegin: return "FLASH_BEGIN";
    case RomCommand::FlashData: return "FLASH_DATA";
    case RomCommand::FlashEnd: return "FLASH_END";
    case RomCommand::Sync: return "SYNC";
    case RomCommand::WriteReg: return "WRITE_REG";
    case RomCommand::ReadReg: return "READ_REG";
    case RomCommand::SpiSetParams: return "SPI_SET_PARAMS";
    case RomCommand::SpiAttach: return "SPI_ATTACH";
    case RomCommand::SpiFlashMd5: return "SPI_FLASH_MD5";
    case RomCommand::GetSecurityInfo: return "GET_SECURITY_INFO";
  }
  return fmt::format("0x{:02x}", code);
}

// Used for wording alone. The codes that change what the flasher does, 0x06 and 0x07, are tested
// in as_mid_job_error() and is_garbled_block().
std::string rom_error_text(std::uint8_t code) {
  switch (code) {
    case 0x01: return "invalid parameter";
    case 0x05: return "malformed or unsupported message";
    case 0x06: return "failed to act on the message";
    case 0x07: return "checksum mismatch";
    case 0x08: return "flash write failed (the block read back differs)";
    case 0x09: return "flash read failed";
    case 0x0A: return "wrong flash read length";
    case 0x0B: return "deflate failed";
    default: return "unknown error";
  }
}

std::string FlasherError::message() const {
  switch (kind) {
    case Kind::Serial: return "the serial line failed: " + (serial ? serial->message() : std::string("unknown"));
    case Kind::Timeout:
      return fmt::format("the bootloader did not answer {} in time{}", command_name(command),
                         mid_job ? " (the chip may have restarted)" : "");
    case Kind::NoSync: return "the bootloader did not answer";
    case Kind::UnexpectedChip: return fmt::format("the chip is not an ESP32-S3 (chip id {})", chip);
    case Kind::Failed:
      return fmt::format("the bootloader refused {}: error 0x{:02x}, {}", command_name(command), code,
                         rom_error_text(code));
    case Kind::BadReply: return fmt::format("the bootloader's reply to {} was malformed", command_name(command));
    case Kind::Md5Mismatch:
      return fmt::format("the flash does not hold the image (MD5 {}, expected {})", actual_md5, expected_md5);
    case Kind::ChipReset:
      // Code 0 is set by explain_mid_job() after silence followed by an answered SYNC; there was
      // no refusal whose code could be shown.
      if (code == 0) {
        return fmt::format("the chip restarted during the write: its bootloader stopped answering {} and then "
                           "answered as a new session",
                           command_name(command));
      }
      return fmt::format("the chip restarted during the write: a new bootloader session refused {} (error 0x{:02x}, {})",
                         command_name(command), code, rom_error_text(code));
  }
  return "the flasher failed";
}

std::string FlasherError::log_form() const {
  switch (kind) {
    case Kind::Serial: return fmt::format("Serial({})", serial ? serial->log_form() : std::string());
    case Kind::Timeout: return fmt::format("Timeout({})", command_name(command));
    case Kind::NoSync: return "NoSync";
    case Kind::UnexpectedChip: return fmt::format("UnexpectedChip({})", chip);
    case Kind::Failed: return fmt::format("Failed({}, 0x{:02x})", command_name(command), code);
    case Kind::BadReply: return fmt::format("BadReply({})", command_name(command));
    case Kind::Md5Mismatch: return fmt::format("Md5Mismatch({} != {})", actual_md5, expected_md5);
    case Kind::ChipReset: return fmt::format("ChipReset({}, 0x{:02x})", command_name(command), code);
  }
  return "Unknown";
}

// FLASH_BEGIN is answered after the erase, so its time-out grows with the sectors touched.
milliseconds flash_begin_timeout(const FlasherConfig& config, std::uint32_t offset, std::size_t size) {
  if (size == 0) return config.command_timeout;
  const std::uint64_t first = offset / kSectorSize;
  // Counts sectors that are only partly covered: offset 4095 with size 2 runs from sector 0 to
  // sector 1, which is 2. The 64-bit sum keeps an offset near the top of the range from wrapping.
  const std::uint64_t last = (std::uint64_t{offset} + size - 1) / kSectorSize;
  return config.command_timeout + config.erase_time_per_sector * static_cast<long long>(last - first + 1);
}

// Gives lowercase hex with leading zeros kept, so a byte of 0x0A becomes 0a. write() relies on
// this form when it compares.
std::string md5_hex(std::span<const std::uint8_t> data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

RomFlasher::RomFlasher(platform::serial::SerialPort& port, std::optional<platform::serial::UsbDetails> usb,
                       FlasherConfig config)
    : port_(port), usb_(std::move(usb)), config_(config) {
  // Zero in the config means that the flasher chooses; a block size of zero would otherwise divide
  // by zero in write().
  if (config_.block_size == 0) config_.block_size = 0x400;
  // usb_ is already set by the initializer list, so the product ID can be consulted here.
  if (config_.blocks_in_flight == 0) config_.blocks_in_flight = usb_serial_jtag() ? 2 : 1;
}

// Sends without waiting for the answer, which lets write() and write_regs() have several requests
// under way. The length goes low byte first: a block of 1024 bytes with its 16-byte header is
// 0x0410 and is sent as 10 04.
tl::expected<void, FlasherError> RomFlasher::send(RomCommand cmd, std::span<const std::uint8_t> data,
                                                  std::uint32_t checksum) {
  std::vector<std::uint8_t> packet;
  packet.reserve(8 + data.size());
  packet.push_back(0x00);
  packet.push_back(static_cast<std::uint8_t>(cmd));
  packet.push_back(static_cast<std::uint8_t>(data.size()));
  packet.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  put32(packet, checksum);
  packet.insert(packet.end(), data.begin(), data.end());
  auto framed = slip_encode(packet);
  auto w = port_.write_all(framed, config_.command_timeout);
  if (!w) return tl::unexpected(serial_failure(w.error()));
  return {};
}

// Has three outcomes: none for a packet that belongs to something else and may be skipped, an
// error for a refusal or a malformed reply, and otherwise the value and data with the status bytes
// cut off.
std::optional<tl::expected<RomReply, FlasherError>> read_rom_reply(std::span<const std::uint8_t> p, RomCommand cmd) {
  // Not an answer to this command: extra SYNC answers, banners, noise.
  if (p.size() < 8 || p[0] != 0x01 || p[1] != static_cast<std::uint8_t>(cmd)) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(p[2]) | static_cast<std::size_t>(p[3]) << 8;
  // The length field must fit in what arrived, and the body must at least hold status and error.
  if (p.size() < 8 + len || len < 2) return tl::unexpected(of_kind(FlasherError::Kind::BadReply, cmd));
  std::span<const std::uint8_t> body(p.data() + 8, len);
  // The S3 ROM ends its data with status, error and two reserved bytes.
  std::size_t status_at = len >= 4 ? len - 4 : len - 2;
  // An MD5 reply with len 36 has its status at 32, leaving 32 data bytes. With len 4 the status is
  // at 0 and the data is empty.
  if (body[status_at] != 0) {
    auto f = of_kind(FlasherError::Kind::Failed, cmd);
    f.code = body[status_at + 1];
    return tl::unexpected(f);
  }
  RomReply r;
  r.value = get32(p, 4);
  r.data.assign(body.begin(), body.begin() + static_cast<long>(status_at));
  return r;
}

// Returns the first queued or newly read packet that answers cmd and discards the others on the
// way. Packets behind it stay in packets_, and a half-received frame stays in decoder_, so the
// next call carries on from there.
tl::expected<RomReply, FlasherError> RomFlasher::receive(RomCommand cmd, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    while (!packets_.empty()) {
      auto p = std::move(packets_.front());
      packets_.pop_front();
      if (auto reply = read_rom_reply(p, cmd)) return std::move(*reply);
    }
    auto now = Clock::now();
    // Checked after the queue is emptied, so an answer that came with the last read still counts.
    if (now >= deadline) return tl::unexpected(of_kind(FlasherError::Kind::Timeout, cmd));
    std::array<std::uint8_t, 512> buf{};
    // The cast drops fractions, so 0.4 ms left would become a wait of 0; the added millisecond
    // makes the read really wait.
    auto n = port_.read(buf, std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1));
    if (!n) return tl::unexpected(serial_failure(n.error()));
    for (std::size_t i = 0; i < *n; ++i) {
      if (auto p = decoder_.push(buf[i])) packets_.push_back(std::move(*p));
    }
  }
}

tl::expected<RomReply, FlasherError> RomFlasher::command(RomCommand cmd, std::span<const std::uint8_t> data,
                                                                  milliseconds timeout, std::uint32_t checksum) {
  auto s = send(cmd, data, checksum);
  if (!s) return tl::unexpected(s.error());
  return receive(cmd, timeout);
}

// Leaves a line alone when its argument is none, and sets DTR before RTS. The first failure clears
// lines_work_, so later calls return false at once and the warning is logged a single time.
bool RomFlasher::set_lines(std::optional<bool> dtr, std::optional<bool> rts) {
  if (!lines_work_) return false;
  tl::expected<void, platform::serial::SerialError> r;
  if (dtr) r = port_.set_dtr(*dtr);
  if (r && rts) r = port_.set_rts(*rts);
  if (!r) {
    lines_work_ = false;
    MVI_WARN(kTarget, "No modem-control lines on the port; resetting without them",
             {"port", port_.name()}, {"error", r.error().log_form()});
    return false;
  }
  return true;
}

// Gives up quietly when the lines can't be set. connect() tries SYNC regardless, which succeeds if
// the chip is in the loader already.
void RomFlasher::reset_into_download() {
  auto step = [&] { std::this_thread::sleep_for(config_.reset_step); };
  const bool usb_jtag = usb_ && usb_->product_id == kUsbSerialJtagProductId;
  if (usb_jtag) {
    // The USB Serial/JTAG port turns this dance on DTR and RTS into "reset into download".
    if (!set_lines(false, false)) return;
    step();
    if (!set_lines(true, false)) return;
    step();
    if (!set_lines(false, true)) return;
    (void)set_lines(std::nullopt, true);
    step();
    (void)set_lines(false, false);
  } else {
    // A USB-UART bridge wired to EN (RTS) and IO0 (DTR).
    if (!set_lines(false, true)) return;
    step();
    if (!set_lines(true, false)) return;
    step();
    (void)set_lines(false, std::nullopt);
  }
}

// Blocks for up to sync_attempts time-outs when nobody answers. It throws away queued packets and
// unread input, so it must not run while replies are still wanted.
bool RomFlasher::try_sync() {
  std::vector<std::uint8_t> sync{0x07, 0x07, 0x12, 0x20};
  sync.insert(sync.end(), 32, 0x55);
  for (int attempt = 0; attempt < config_.sync_attempts; ++attempt) {
    // Answers left from an earlier attempt or session would otherwise be taken for the answer to
    // this SYNC.
    packets_.clear();
    port_.discard_input();
    auto r = command(RomCommand::Sync, sync, config_.sync_timeout);
    if (r) {
      // The ROM answers SYNC several times; let the rest arrive and drop them.
      for (int extra = 0; extra < 7; ++extra) {
        // Ends at the first silence, so a loader that sends fewer answers costs one extra
        // time-out.
        if (!receive(RomCommand::Sync, config_.sync_timeout)) break;
      }
      packets_.clear();
      return true;
    }
    // More attempts can't help when the port itself fails; silence or a bad reply is tried again.
    if (r.error().kind == FlasherError::Kind::Serial) return false;
  }
  return false;
}

// The order matters: the chip is identified before any register or flash setting is touched, since
// the register addresses hold for this chip alone.
tl::expected<void, FlasherError> RomFlasher::connect() {
  reset_into_download();
  if (!try_sync()) {
    // A line that failed under us says more than "no answer".
    std::array<std::uint8_t, 1> probe{};
    // Waits for nothing; its purpose is to bring out a port error that try_sync() reduced to
    // false.
    auto r = port_.read(probe, milliseconds(0));
    if (!r) return tl::unexpected(serial_failure(r.error()));
    FlasherError f;
    f.kind = FlasherError::Kind::NoSync;
    return tl::unexpected(f);
  }
  auto info = command(RomCommand::GetSecurityInfo, {}, config_.command_timeout);
  if (!info) return tl::unexpected(info.error());
  // The chip ID occupies bytes 12 to 15, so a shorter reply can't be read.
  if (info->data.size() < 16) return tl::unexpected(of_kind(FlasherError::Kind::BadReply, RomCommand::GetSecurityInfo));
  chip_id_ = get32(info->data, 12);
  if (chip_id_ != kEsp32S3ChipId) {
    FlasherError f;
    f.kind = FlasherError::Kind::UnexpectedChip;
    f.chip = chip_id_;
    return tl::unexpected(f);
  }
  // Done before the flash is set up, so that the watchdog is already quiet when the long erase
  // starts.
  if (usb_serial_jtag()) {
    if (auto r = disable_watchdogs(); !r) return tl::unexpected(r.error());
  }
  auto attach = words({0, 0});
  if (auto r = command(RomCommand::SpiAttach, attach, config_.command_timeout); !r) return tl::unexpected(r.error());
  // The 4 * 1024 here is the same sector size as kSectorSize, by which flash_begin_timeout()
  // counts the erase.
  auto params = words({0, config_.flash_size, 64 * 1024, 4 * 1024, 256, 0xFFFF});
  if (auto r = command(RomCommand::SpiSetParams, params, config_.command_timeout); !r) return tl::unexpected(r.error());
  MVI_DEBUG(kTarget, "Connected to the ROM loader", {"port", port_.name()}, {"chip", chip_id_});
  return {};
}

// Erases, sends the blocks through a sliding window, then asks the ROM for an MD5 of the region.
// Blocks below acked are taken, those from acked up to sent await a reply, and acked <= sent <=
// blocks holds throughout.
tl::expected<void, FlasherError> RomFlasher::write(std::uint32_t offset, std::span<const std::uint8_t> data,
                                                   FlashProgress& progress) {
  const std::uint32_t bs = config_.block_size;
  // Rounds up: 2500 bytes in blocks of 1024 make 3.
  const std::size_t blocks = (data.size() + bs - 1) / bs;
  progress.start(offset, blocks);
  auto begin = words({static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(blocks), bs, offset, 0});
  const auto erase_timeout = flash_begin_timeout(config_, offset, data.size());
  if (auto r = command(RomCommand::FlashBegin, begin, erase_timeout); !r) return tl::unexpected(r.error());

  std::size_t sent = 0;
  std::size_t acked = 0;
  int resends = 0;  // of the oldest block not yet taken
  while (acked < blocks) {
    while (sent < blocks && sent - acked < config_.blocks_in_flight) {
      std::vector<std::uint8_t> payload = words({bs, static_cast<std::uint32_t>(sent), 0, 0});
      // For those 2500 bytes, block 2 starts at 2048 and holds the remaining 452; min() keeps the
      // span inside data.
      auto chunk = data.subspan(sent * bs, std::min<std::size_t>(bs, data.size() - sent * bs));
      payload.insert(payload.end(), chunk.begin(), chunk.end());
      payload.resize(16 + bs, 0xFF);  // the last block is padded with erased flash
      // Skips the 16-byte header but includes the padding, as the ROM checks the block at its full
      // size.
      auto checksum = data_checksum(std::span(payload).subspan(16));
      if (auto s = send(RomCommand::FlashData, payload, checksum); !s) return tl::unexpected(s.error());
      ++sent;
    }
    auto r = receive(RomCommand::FlashData, config_.command_timeout);
    // Other refusals, or a block that has used up its resends, fall through to the error return
    // below.
    if (!r && is_garbled_block(r.error()) && resends < config_.block_resends) {
      // The block reached the ROM damaged and was not written. The ones sent behind it arrive
      // out of sequence and are refused too: let their answers go by, then send it again.
      ++resends;
      // With sent 5 and acked 3, block 3 was refused and one answer, for block 4, is still due.
      // Left unread, it would later be taken for the answer to the resent block 3.
      for (std::size_t behind = sent - acked - 1; behind > 0; --behind) {
        auto passed = receive(RomCommand::FlashData, config_.command_timeout);
        if (!passed && passed.error().kind != FlasherError::Kind::Failed) {
          return tl::unexpected(explain_mid_job(passed.error()));
        }
      }
      MVI_DEBUG(kTarget, "A block arrived garbled; sending it again", {"port", port_.name()}, {"block", acked},
                {"resend", resends});
      // Winds the window back so that the refused block and those behind it go out again in
      // sequence.
      sent = acked;
      continue;
    }
    if (!r) return tl::unexpected(explain_mid_job(r.error()));
    // Replies carry no block number here; a good one counts for the oldest block outstanding,
    // which works because they come in order.
    ++acked;
    resends = 0;
    progress.block_done(acked);
  }

  progress.verifying();
  // Asks for the size of the data without padding, so that the result can be compared with
  // md5_hex(data).
  auto md5_request = words({offset, static_cast<std::uint32_t>(data.size()), 0, 0});
  auto md5_timeout = sized_timeout(config_.md5_time_per_mib, data.size(), config_.command_timeout);
  auto md5 = command(RomCommand::SpiFlashMd5, md5_request, md5_timeout);
  if (!md5) return tl::unexpected(explain_mid_job(md5.error()));
  if (md5->data.size() < 32) return tl::unexpected(of_kind(FlasherError::Kind::BadReply, RomCommand::SpiFlashMd5));
  std::string actual(md5->data.begin(), md5->data.begin() + 32);
  // The ROM's digest is compared as text, so capitals are lowered to match md5_hex().
  std::transform(actual.begin(), actual.end(), actual.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  });
  auto expected = md5_hex(data);
  if (actual != expected) {
    FlasherError f;
    f.kind = FlasherError::Kind::Md5Mismatch;
    f.command = static_cast<std::uint8_t>(RomCommand::SpiFlashMd5);
    f.expected_md5 = expected;
    f.actual_md5 = actual;
    return tl::unexpected(f);
  }
  progress.finished(false);
  return {};
}

// The way out without working control lines. Size and block count are zero, so the FLASH_BEGIN
// announces no data and the normal command time-out is enough.
tl::expected<void, FlasherError> RomFlasher::leave_loader() {
  // An empty FLASH_BEGIN, then FLASH_END with 1: the ROM leaves the loader and runs the
  // bootloader in flash.
  auto begin = words({0, 0, config_.block_size, 0, 0});
  if (auto r = command(RomCommand::FlashBegin, begin, config_.command_timeout); !r) return tl::unexpected(r.error());
  auto end = words({1});
  if (auto r = command(RomCommand::FlashEnd, end, config_.command_timeout); !r) return tl::unexpected(r.error());
  return {};
}

// Is for errors after FLASH_BEGIN was accepted. If the SYNC succeeds, the loader knows nothing of
// the write under way, so the caller has to return the error and can't go on sending blocks.
FlasherError RomFlasher::explain_mid_job(FlasherError e) {
  e = as_mid_job_error(std::move(e));
  // Silence mid-write: a loader that answers SYNC now is a new session, so the chip restarted.
  if (e.kind == FlasherError::Kind::Timeout && try_sync()) {
    // Code 0 selects the matching sentence in message(), and mid_job is cleared because the
    // restart is now certain and no longer a guess.
    e.kind = FlasherError::Kind::ChipReset;
    e.code = 0;
    e.mid_job = false;
  }
  return e;
}

bool RomFlasher::usb_serial_jtag() const { return usb_ && usb_->product_id == kUsbSerialJtagProductId; }

tl::expected<void, FlasherError> RomFlasher::write_regs(std::span<const RegWrite> writes) {
  // Each write is a read-modify-write in the ROM under its mask. Where blocks may travel ahead
  // of their replies the writes do too; replies come back in order.
  const std::size_t ahead = std::max<std::size_t>(config_.blocks_in_flight, 1);
  // With two ahead and six writes, the first two go out together and each reply lets one more
  // follow. A refusal stops the sequence, though a write already sent may still take effect.
  std::size_t sent = 0;
  for (std::size_t done = 0; done < writes.size(); ++done) {
    for (; sent < writes.size() && sent - done < ahead; ++sent) {
      const auto& w = writes[sent];
      if (auto r = send(RomCommand::WriteReg, words({w.address, w.value, w.mask, 0})); !r) return r;
    }
    if (auto r = receive(RomCommand::WriteReg, config_.command_timeout); !r) return tl::unexpected(r.error());
  }
  return {};
}

tl::expected<void, FlasherError> RomFlasher::disable_watchdogs() {
  // Over USB Serial/JTAG the loader leaves the RTC watchdog running, and it would restart the
  // chip a few seconds into the write; the super watchdog is set to feed itself.
  const RegWrite writes[] = {
      {kRtcWdtProtect, kRtcWdtUnlockKey},
      {kRtcWdtConfig0, 0},
      {kRtcWdtProtect, 0},
      {kSuperWdtProtect, kSuperWdtUnlockKey},
      {kSuperWdtConfig, kSuperWdtAutoFeed, kSuperWdtAutoFeed},
      {kSuperWdtProtect, 0},
  };
  // The table is order-dependent: each protect register gets its key before the setting behind it
  // is changed, and 0 afterwards to lock it again.
  if (auto r = write_regs(writes); !r) return r;
  MVI_DEBUG(kTarget, "Watchdogs stopped for the write", {"port", port_.name()});
  return {};
}

// Must run while the loader still answers, so it comes before the reset pulse.
tl::expected<void, FlasherError> RomFlasher::clear_forced_download() {
  const RegWrite clear[] = {{kRtcOption1, 0, kForceDownloadBoot}};
  return write_regs(clear);
}

// Doesn't wait to see the firmware start; reflash_device() looks for the device afterwards.
tl::expected<void, FlasherError> RomFlasher::reset_into_firmware() {
  // The firmware reached the loader by setting "force download boot"; left set, every reset
  // would land in the loader again.
  if (auto r = clear_forced_download(); !r) return r;
  // A pulse on RTS restarts the chip without the download strap.
  if (set_lines(std::nullopt, true)) {
    std::this_thread::sleep_for(config_.hard_reset_hold);
    // Releasing RTS lets the chip run. If either line call fails, control falls through to
    // leave_loader(), which asks the ROM over the data line instead.
    if (set_lines(std::nullopt, false)) return {};
  }
  return leave_loader();
}

}  // namespace marrowby_vi_client::reflash
