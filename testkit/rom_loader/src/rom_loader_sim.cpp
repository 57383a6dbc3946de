/*
 * Plays the chip's side of a SLIP protocol on a pty from one thread. That thread polls the pty,
 * unpacks frames, acts on each command under the mutex and queues replies with a due time, which a
 * later pass of the loop honours. Delays are mostly computed rather than slept: arrival, work and
 * sending each push a timestamp forward, so a slow line or flash shows up as later due times.
 * Restarts by watchdog, fault or the end of flashing share one path, which either begins a fresh
 * loader or hands the flash to the firmware callback.
 */
#include "testkit/rom_loader/rom_loader_sim.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace testkit::rom_loader {

namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEsc = 0xDB;

constexpr std::uint8_t kFlashBegin = 0x02;
constexpr std::uint8_t kFlashData = 0x03;
constexpr std::uint8_t kFlashEnd = 0x04;
constexpr std::uint8_t kSync = 0x08;
constexpr std::uint8_t kWriteReg = 0x09;
constexpr std::uint8_t kReadReg = 0x0A;
constexpr std::uint8_t kSpiSetParams = 0x0B;
constexpr std::uint8_t kChangeBaud = 0x0F;
constexpr std::uint8_t kSpiAttach = 0x0D;
constexpr std::uint8_t kSpiFlashMd5 = 0x13;
constexpr std::uint8_t kGetSecurityInfo = 0x14;

constexpr std::uint8_t kErrInvalid = 0x01;
constexpr std::uint8_t kErrMalformed = 0x05;
constexpr std::uint8_t kErrFailedToAct = 0x06;
constexpr std::uint8_t kErrChecksum = 0x07;
constexpr std::uint8_t kErrFlashWrite = 0x08;

constexpr std::size_t kSector = 4096;
constexpr std::uint32_t kChipMagicReg = 0x40001000;
constexpr std::uint32_t kS3ChipMagic = 0x9;

// The RTC control block's registers the host may touch.
constexpr std::uint32_t kRtcWdtConfig0 = 0x60008098;
constexpr std::uint32_t kRtcWdtFirst = 0x60008098;  // WDTCONFIG0 .. WDTFEED sit behind the lock
constexpr std::uint32_t kRtcWdtLast = 0x600080AC;
constexpr std::uint32_t kRtcWdtProtect = 0x600080B0;
constexpr std::uint32_t kRtcWdtKey = 0x50D83AA1;
constexpr std::uint32_t kSwdConf = 0x600080B4;
constexpr std::uint32_t kSwdProtect = 0x600080B8;
constexpr std::uint32_t kSwdKey = 0x8F1D312A;
constexpr std::uint32_t kSwdAutoFeed = 1u << 31;
constexpr std::uint32_t kWdtEnable = 1u << 31;
constexpr std::uint32_t kRtcOption1 = 0x6000812C;
constexpr std::uint32_t kForceDownload = 1u << 0;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string md5_hex(const std::uint8_t* data, std::size_t n) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(data, n, md.data(), &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// Frames a packet so that the delimiter cannot appear inside it: the bytes 01 C0 02 go out as C0
// 01 DB DC 02 C0.
std::vector<std::uint8_t> slip(const std::vector<std::uint8_t>& packet) {
  std::vector<std::uint8_t> out{kEnd};
  for (auto b : packet) {
    if (b == kEnd) {
      out.push_back(kEsc);
      out.push_back(0xDC);
    } else if (b == kEsc) {
      out.push_back(kEsc);
      out.push_back(0xDD);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kEnd);
  return out;
}

// One queued event on the line: bytes whose sending ends at `at`, or the closing of the pty. With
// `leave` the chip restarts only after the bytes are written, so the host still gets its last
// answer.
struct Outgoing {
  Time at;
  std::vector<std::uint8_t> bytes;
  bool drop_line = false;
  bool leave = false;
};

}  // namespace

// Shared by the public object and its thread. The mutex covers the flash, faults, counters,
// commands and registers; start() fills these in before the thread exists and so needs no lock.
struct RomLoaderSim::State {
  SimConfig config;
  std::string name;
  int master = -1;
  // Held open so that the master does not report a hangup while no host has the port open.
  int slave = -1;
  // A pipe to the thread: the destructor writes a byte to wake[1] so that a long ppoll() returns
  // at once.
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::vector<std::uint8_t> flash;
  Faults faults;
  int syncs = 0;
  int blocks = 0;
  int checksum_refusals = 0;
  int glitched = 0;  // arrivals of the glitch block damaged so far
  // Set when FLASH_END is accepted, before its reply is sent and the chip restarts.
  bool left = false;
  int resets = 0;
  std::vector<std::uint8_t> commands;
  std::map<std::uint32_t, std::uint32_t> regs;

  // The chip's side of the conversation; touched only by the thread.
  bool synced = false;
  bool attached = false;
  bool writing = false;
  std::uint32_t write_offset = 0;
  std::uint32_t write_blocks = 0;
  std::uint32_t block_size = 0;
  std::uint32_t next_seq = 0;
  bool gone = false;  // the line dropped or the chip left the loader

  // SLIP reassembly.
  bool in_frame = false;
  bool escape = false;
  // Set by an invalid escape; the rest of the frame is then skipped up to the next 0xC0.
  bool broken = false;
  std::vector<std::uint8_t> packet;

  // The line model: when each direction is next free, and when the ROM is done with its work.
  Time rx_free{};
  Time tx_free{};
  Time busy_until{};
  std::deque<Outgoing> outgoing;
  // When a running watchdog restarts the chip; max() while none runs.
  Time watchdog_due = Time::max();

  // A register that was never written reads as 0. Call it with the mutex held once the thread is
  // running.
  std::uint32_t reg(std::uint32_t a) const {
    auto it = regs.find(a);
    return it == regs.end() ? 0 : it->second;
  }
  void start_loader(Time at);
  void arm_watchdogs(Time at);
  void write_reg(std::uint32_t address, std::uint32_t value, std::uint32_t mask, Time at);
  void chip_reset(Time at);
  void boot_firmware();

  // At 11,520 bytes per second a byte takes 86,805 ns, rounded down. A rate of 0 means no delay
  // and must not reach the division.
  std::chrono::nanoseconds byte_time() const {
    if (config.timing.line_bytes_per_second == 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(1'000'000'000LL / config.timing.line_bytes_per_second);
  }

  void run();
  void on_bytes(const std::uint8_t* data, std::size_t n, Time read_at);
  void on_packet(Time arrived);
  void reply(std::uint8_t cmd, Time start, std::chrono::nanoseconds work, std::vector<std::uint8_t> data,
             std::uint8_t status, std::uint8_t error, std::uint32_t value = 0, bool leave = false);
  void schedule(Time ready, std::vector<std::uint8_t> bytes, bool drop, bool leave);
  void flush_due(Time now);
  void drop_line();
};

// Works out the deadline afresh from the registers: the earlier of the running watchdogs, each
// counted from `at`, or max() if none runs. The two are switched in opposite senses: the RTC
// watchdog runs while its enable bit is set, the super watchdog while its auto-feed bit is clear.
// A configured time of 0 leaves that watchdog out.
void RomLoaderSim::State::arm_watchdogs(Time at) {
  watchdog_due = Time::max();
  if (!config.usb_serial_jtag) return;
  if ((reg(kRtcWdtConfig0) & kWdtEnable) && config.timing.rtc_watchdog.count() > 0) {
    watchdog_due = std::min(watchdog_due, at + config.timing.rtc_watchdog);
  }
  if (!(reg(kSwdConf) & kSwdAutoFeed) && config.timing.super_watchdog.count() > 0) {
    watchdog_due = std::min(watchdog_due, at + config.timing.super_watchdog);
  }
}

// A loader as the ROM starts it: no flash attached, no write open, the watchdogs running.
// The RTC block's OPTION1 survives a restart of the chip.
void RomLoaderSim::State::start_loader(Time at) {
  const std::uint32_t option1 = reg(kRtcOption1);
  regs.clear();
  regs[kRtcOption1] = option1;
  if (config.usb_serial_jtag) {
    regs[kRtcWdtConfig0] = kWdtEnable;
    regs[kSwdConf] = 0;
  }
  attached = false;
  writing = false;
  next_seq = 0;
  in_frame = escape = broken = false;
  packet.clear();
  // Over USB the loader needs no baud-rate detection: a fresh one answers at once.
  synced = synced && config.usb_serial_jtag;
  // Comes last because it reads the registers set above.
  arm_watchdogs(at);
}

void RomLoaderSim::State::write_reg(std::uint32_t address, std::uint32_t value, std::uint32_t mask, Time at) {
  // A lock is open only while its protect register holds the key, so the host has to write the key
  // first. The protect registers lie outside the locked range and can always be written.
  const bool rtc_locked = address >= kRtcWdtFirst && address <= kRtcWdtLast && reg(kRtcWdtProtect) != kRtcWdtKey;
  const bool swd_locked = address == kSwdConf && reg(kSwdProtect) != kSwdKey;
  if (rtc_locked || swd_locked) return;  // a locked register ignores writes without a word
  // Only the bits set in `mask` change: a register of 0xF0 written with value 0x0F and mask 0x3C
  // becomes 0xCC.
  regs[address] = (reg(address) & ~mask) | (value & mask);
  if (address == kRtcWdtConfig0 || address == kSwdConf) {
    // Re-arming counts from now and would push back a watchdog that is already running. With both
    // due at 5 s and one stopped at 2 s, arm_watchdogs() gives 7 s, and the minimum below brings
    // back 5 s.
    const Time due = watchdog_due;
    arm_watchdogs(at);
    // Stopping one watchdog leaves the other's deadline as it was.
    if (watchdog_due != Time::max()) watchdog_due = std::min(watchdog_due, due);
  }
}

// The chip restarts: what was on its way out is lost. With "force download boot" set it lands
// in a fresh loader on the same port; otherwise it runs what the flash holds.
// Called without the mutex held.
void RomLoaderSim::State::chip_reset(Time at) {
  outgoing.clear();
  {
    std::lock_guard lock(mutex);
    if (reg(kRtcOption1) & kForceDownload) {
      ++resets;
      // The line and the ROM are idle from the moment of the restart, so unfinished work no longer
      // delays the fresh loader's replies.
      busy_until = rx_free = tx_free = at;
      start_loader(at);
      return;
    }
  }
  // Reached with the lock released, since boot_firmware() takes it again to copy the flash.
  boot_firmware();
}

void RomLoaderSim::State::boot_firmware() {
  // The chip now runs its firmware: the loader hears nothing more.
  gone = true;
  watchdog_due = Time::max();
  std::vector<std::uint8_t> image;
  {
    std::lock_guard lock(mutex);
    image = flash;
  }
  // Runs on a copy and without the mutex, so the callback may use accessors such as flash(). It
  // must not destroy the simulator, whose destructor joins this very thread.
  if (config.on_leave) config.on_leave(image);
}

// Sending starts when both the line is free and the reply is ready, and takes one byte time per
// byte. At 86,805 ns a byte, ten bytes ready at time 0 are due at 868,050 ns, and a second reply
// starts no earlier than that. As tx_free only grows between restarts, the queue stays in due
// order and flush_due() need look only at its front.
void RomLoaderSim::State::schedule(Time ready, std::vector<std::uint8_t> bytes, bool drop, bool leave) {
  Time start = std::max(tx_free, ready);
  Time done = start + byte_time() * static_cast<long>(bytes.size());
  tx_free = done;
  outgoing.push_back(Outgoing{done, std::move(bytes), drop, leave});
}

// Builds 01, the command, a 16-bit data length and a 32-bit value, then the data ending in status,
// error and two zero bytes; a plain success therefore has length 4. busy_until moves to the end of
// the work, which holds back both this reply and the start of the next command.
void RomLoaderSim::State::reply(std::uint8_t cmd, Time start, std::chrono::nanoseconds work,
                                std::vector<std::uint8_t> data, std::uint8_t status, std::uint8_t error,
                                std::uint32_t value, bool leave) {
  busy_until = start + work;
  data.push_back(status);
  data.push_back(error);
  data.push_back(0);
  data.push_back(0);
  std::vector<std::uint8_t> p{0x01, cmd, static_cast<std::uint8_t>(data.size()),
                              static_cast<std::uint8_t>(data.size() >> 8)};
  put32(p, value);
  p.insert(p.end(), data.begin(), data.end());
  schedule(busy_until, slip(p), false, leave);
}

// Handles one unescaped request: 00, the command, a 16-bit data length, a 32-bit checksum, then
// the data. A malformed envelope gets no reply, while a wrong data length is answered with an
// error once the loader is synced.
void RomLoaderSim::State::on_packet(Time arrived) {
  std::vector<std::uint8_t> p;
  // Taken out of the member first, because a restart below clears that buffer.
  p.swap(packet);
  if (p.size() < 8 || p[0] != 0x00) return;  // not a request: the ROM ignores it
  const std::uint8_t cmd = p[1];
  const std::size_t len = static_cast<std::size_t>(p[2]) | static_cast<std::size_t>(p[3]) << 8;
  const std::uint32_t checksum = le32(p, 4);
  std::vector<std::uint8_t> d(p.begin() + 8, p.end());

  std::unique_lock lock(mutex);
  // A deadline that passed before this packet arrived has to be settled first, as the run loop may
  // not have noticed it yet. chip_reset() takes the mutex itself, hence the unlock. If the chip
  // lands in a loader again, the fresh one handles this packet; otherwise the packet is lost.
  if (arrived >= watchdog_due) {
    lock.unlock();
    chip_reset(watchdog_due);
    if (gone) return;
    lock.lock();
  }
  // Recorded ahead of the checks below, so commands that are refused, ignored before SYNC or
  // swallowed by `silent` show up too.
  commands.push_back(cmd);
  const Faults f = faults;
  if (f.silent) return;
  // Commands sent without waiting for replies queue up behind the one still being worked on.
  const Time start = std::max(busy_until, arrived);
  auto ok = [&](std::vector<std::uint8_t> data = {}, std::uint32_t value = 0, std::chrono::nanoseconds work = {}) {
    reply(cmd, start, work, std::move(data), 0, 0, value);
  };
  auto fail = [&](std::uint8_t code) { reply(cmd, start, {}, {}, 1, code); };

  if (cmd != kSync && !synced) return;  // before SYNC the ROM is still finding the baud rate
  if (d.size() != len) return fail(kErrMalformed);
  // Placed before the switch so that a command made to fail has no effect on flash, registers or
  // session.
  if (f.fail_command && *f.fail_command == cmd) return fail(f.fail_code);

  switch (cmd) {
    case kSync: {
      static const std::uint8_t head[4] = {0x07, 0x07, 0x12, 0x20};
      if (d.size() != 36 || !std::equal(head, head + 4, d.begin()) ||
          !std::all_of(d.begin() + 4, d.end(), [](auto b) { return b == 0x55; })) {
        return;
      }
      synced = true;
      ++syncs;
      // One SYNC counts once but gets eight replies, so a host has to read past the seven extra
      // ones before its next answer.
      for (int i = 0; i < 8; ++i) ok();
      return;
    }
    case kReadReg: {
      if (d.size() != 4) return fail(kErrMalformed);
      const std::uint32_t a = le32(d, 0);
      // The magic value comes from a constant, so neither a register write nor a restart changes
      // what the host reads.
      return ok({}, a == kChipMagicReg ? kS3ChipMagic : reg(a));
    }
    case kWriteReg:
      if (d.size() != 16) return fail(kErrMalformed);
      // The last four bytes of the request are required but have no effect.
      write_reg(le32(d, 0), le32(d, 4), le32(d, 8), start);
      return ok();
    case kGetSecurityInfo: {
      std::vector<std::uint8_t> info;
      put32(info, 0);                  // flags
      info.push_back(0);               // flash crypt count
      info.insert(info.end(), 7, 0);   // key purposes
      put32(info, config.chip_id);
      put32(info, 0);                  // eco version
      return ok(std::move(info));
    }
    case kSpiAttach:
      if (d.size() != 8) return fail(kErrMalformed);
      attached = true;
      return ok();
    case kSpiSetParams:
      if (d.size() != 24) return fail(kErrMalformed);
      return ok();
    case kChangeBaud:
      return fail(kErrInvalid);  // this loader keeps 115200
    case kFlashBegin: {
      if (d.size() != 20) return fail(kErrMalformed);
      if (!attached) return fail(kErrInvalid);
      const std::uint32_t size = le32(d, 0), nblocks = le32(d, 4), bsize = le32(d, 8), offset = le32(d, 12);
      // Widening before the addition keeps offset + size from wrapping at 32 bits where size_t is
      // 64 bits wide.
      if (bsize == 0 || bsize > 0x4000 || std::size_t(offset) + size > flash.size()) return fail(kErrInvalid);
      // Erasing works on whole sectors: offset 0x1800 with size 0x1000 clears 0x1000 up to 0x3000,
      // including neighbouring bytes outside the request.
      std::size_t from = offset / kSector * kSector;
      std::size_t to = std::min(flash.size(), (std::size_t(offset) + size + kSector - 1) / kSector * kSector);
      // Without this, size 0 at offset 0x1800 would round up to 0x2000 and erase a sector.
      if (size == 0) to = from;
      std::fill(flash.begin() + static_cast<long>(from), flash.begin() + static_cast<long>(to), 0xFF);
      writing = true;
      write_offset = offset;
      write_blocks = nblocks;
      block_size = bsize;
      next_seq = 0;
      auto sectors = static_cast<long>((to - from) / kSector);
      return ok({}, 0, config.timing.sector_erase_time * sectors);
    }
    case kFlashData: {
      if (!writing) return fail(kErrFailedToAct);  // no FLASH_BEGIN in this session
      if (d.size() < 16) return fail(kErrMalformed);
      const std::uint32_t dlen = le32(d, 0), seq = le32(d, 4);
      // The data must fill the block exactly, so a host has to pad a short last block.
      if (dlen != d.size() - 16 || dlen != block_size) return fail(kErrMalformed);
      // The damage is done to the received copy before the checksum is taken, so the refusal comes
      // through the ordinary path. With glitch_times at 1, the first sending fails and the resend
      // passes.
      if (f.glitch_block && seq == *f.glitch_block && glitched < f.glitch_times && dlen > 0) {
        d[16 + dlen / 2] ^= 0x10;
        ++glitched;
      }
      // Covers the data only, not the 16 bytes ahead of it, and is compared with just the low byte
      // of the request's checksum field.
      std::uint8_t sum = 0xEF;
      for (std::size_t i = 16; i < d.size(); ++i) sum ^= d[i];
      if (f.bad_checksum || sum != (checksum & 0xFF)) {
        ++checksum_refusals;
        return fail(kErrChecksum);
      }
      // Blocks are taken in strict order. A block already taken is refused if sent again, because
      // next_seq has moved on; one refused for its checksum can be resent.
      if (seq != next_seq || seq >= write_blocks) return fail(kErrInvalid);
      std::size_t at = std::size_t(write_offset) + std::size_t(seq) * block_size;
      // FLASH_BEGIN checked its size field, not the block count times the block size, so each
      // block's range is checked too.
      if (at + dlen > flash.size()) return fail(kErrInvalid);
      // NOR flash: programming only clears bits; the ROM reads the block back to check it.
      bool took = true;
      // Writing 0xF0 over erased 0xFF stores 0xF0, but over 0x0F it stores 0x00 and the read-back
      // comparison fails.
      for (std::size_t i = 0; i < dlen; ++i) {
        flash[at + i] &= d[16 + i];
        took = took && flash[at + i] == d[16 + i];
      }
      ++next_seq;
      ++blocks;
      if (f.drop_line_after_blocks && blocks >= *f.drop_line_after_blocks) {
        // The block is in flash but never acknowledged: an empty entry queues the drop behind
        // replies already on their way.
        schedule(start, {}, true, false);
        return;
      }
      // Equality makes this happen once. The count survives a restart, so with >= every later
      // block would restart the chip again.
      if (f.reset_after_blocks && blocks == *f.reset_after_blocks) {
        lock.unlock();
        chip_reset(start);
        return;
      }
      if (!took) {
        reply(cmd, start, config.timing.block_write_time, {}, 1, kErrFlashWrite);
        return;
      }
      return ok({}, 0, config.timing.block_write_time);
    }
    case kFlashEnd: {
      if (d.size() != 4) return fail(kErrMalformed);
      writing = false;
      left = true;
      // The restart waits until flush_due() has written this reply. Where the chip lands depends
      // on OPTION1, so a host that wants the firmware has to clear the force-download bit
      // beforehand.
      reply(cmd, start, {}, {}, 0, 0, 0, true);
      return;
    }
    case kSpiFlashMd5: {
      if (d.size() != 16) return fail(kErrMalformed);
      const std::uint32_t addr = le32(d, 0), size = le32(d, 4);
      if (std::size_t(addr) + size > flash.size()) return fail(kErrInvalid);
      // Hashing a copy lets wrong_md5 flip a bit without touching the flash. The answer is 32 hex
      // characters, not 16 raw bytes.
      std::vector<std::uint8_t> region(flash.begin() + addr, flash.begin() + addr + size);
      if (f.wrong_md5 && !region.empty()) region[0] ^= 0x01;
      auto hex = md5_hex(region.data(), region.size());
      return ok(std::vector<std::uint8_t>(hex.begin(), hex.end()));
    }
    default:
      return fail(kErrMalformed);
  }
}

// The frame state lives in members, so a frame may be split over several reads. Each byte gets its
// own arrival time, and a packet is dated by its closing 0xC0 rather than by when the chunk was
// read.
void RomLoaderSim::State::on_bytes(const std::uint8_t* data, std::size_t n, Time read_at) {
  const auto bt = byte_time();
  Time t = std::max(rx_free, read_at);
  // Tested for each byte, because a packet in this very chunk can end the loader, which then hears
  // nothing of the rest.
  for (std::size_t i = 0; i < n && !gone; ++i) {
    t += bt;
    const std::uint8_t b = data[i];
    if (b == kEnd) {
      // One 0xC0 closes a frame and opens the next; the empty frames between adjacent delimiters
      // are skipped.
      if (in_frame && !broken && !packet.empty()) {
        on_packet(t);
      }
      in_frame = true;
      escape = false;
      broken = false;
      packet.clear();
      continue;
    }
    if (!in_frame || broken) continue;
    if (escape) {
      escape = false;
      if (b == 0xDC) {
        packet.push_back(kEnd);
      } else if (b == 0xDD) {
        packet.push_back(kEsc);
      } else {
        broken = true;
      }
    } else if (b == kEsc) {
      escape = true;
    } else {
      packet.push_back(b);
    }
  }
  rx_free = t;
}

void RomLoaderSim::State::drop_line() {
  gone = true;
  outgoing.clear();
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
  // Marked closed so that the destructor does not close the same descriptor numbers again.
  master = slave = -1;
}

void RomLoaderSim::State::flush_due(Time now) {
  while (!outgoing.empty() && outgoing.front().at <= now && !gone) {
    // Moved out before it is acted on, since both drop_line() and chip_reset() clear the queue.
    Outgoing o = std::move(outgoing.front());
    outgoing.pop_front();
    if (o.drop_line) {
      drop_line();
      return;
    }
    std::size_t off = 0;
    while (off < o.bytes.size()) {
      ssize_t w = ::write(master, o.bytes.data() + off, o.bytes.size() - off);
      if (w > 0) {
        off += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EAGAIN) {
        pollfd p{master, POLLOUT, 0};
        ::poll(&p, 1, 50);
      } else {
        break;
      }
    }
    if (o.leave) {
      // Leaving the loader restarts the chip, which honours "force download boot".
      chip_reset(o.at);
      return;
    }
  }
}

// Each pass settles a due watchdog, sends what is due, then sleeps until the next deadline or
// incoming bytes, or for 100 ms when no deadline is set.
void RomLoaderSim::State::run() {
  std::array<std::uint8_t, 4096> buf{};
  while (!stopping.load()) {
    const Time now = Clock::now();
    // Comes before flushing, so replies still queued when the watchdog fires are lost with the
    // restart.
    if (!gone && now >= watchdog_due) chip_reset(watchdog_due);
    flush_due(now);
    timespec ts{0, 100'000'000};
    Time next = outgoing.empty() ? Time::max() : outgoing.front().at;
    if (!gone) next = std::min(next, watchdog_due);
    if (next != Time::max()) {
      // A deadline already passed gives a wait of zero, as ppoll() rejects negative times. The
      // wait is split into seconds and nanoseconds: 1.5 s becomes 1 and 500,000,000.
      auto wait = std::max(Clock::duration(0), next - Clock::now());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    // poll ignores negative descriptors, so after the loader is gone only the wake pipe can end
    // the wait early.
    pollfd fds[2] = {{gone ? -1 : master, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int r = ::ppoll(fds, 2, &ts, nullptr);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[1].revents) break;
    if (!gone && (fds[0].revents & POLLIN)) {
      ssize_t n = ::read(master, buf.data(), buf.size());
      if (n > 0) on_bytes(buf.data(), static_cast<std::size_t>(n), Clock::now());
    } else if (!gone && (fds[0].revents & (POLLHUP | POLLERR))) {
      // Nobody has the port open; wait for the next opener.
      ::usleep(1000);
    }
  }
}

std::unique_ptr<RomLoaderSim> RomLoaderSim::start(SimConfig config) {
  auto s = std::make_shared<State>();
  char name[128];
  if (::openpty(&s->master, &s->slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  s->name = name;
  // Raw mode keeps the terminal layer from echoing, translating or interpreting bytes of the
  // binary protocol.
  termios tio{};
  ::tcgetattr(s->slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(s->slave, TCSANOW, &tio);
  ::fcntl(s->master, F_SETFL, ::fcntl(s->master, F_GETFL) | O_NONBLOCK);
  ::fcntl(s->master, F_SETFD, FD_CLOEXEC);
  ::fcntl(s->slave, F_SETFD, FD_CLOEXEC);
  if (::pipe2(s->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  s->flash.assign(config.flash_size, 0xFF);
  // An image longer than the flash is cut to fit.
  std::copy_n(config.initial_flash.begin(), std::min(config.initial_flash.size(), s->flash.size()), s->flash.begin());
  s->faults = config.faults;
  s->config = std::move(config);
  // Has to precede start_loader(), which carries this one register over while clearing the others.
  if (s->config.forced_download) s->regs[kRtcOption1] = kForceDownload;
  s->start_loader(Clock::now());
  s->thread = std::thread([s] { s->run(); });
  return std::unique_ptr<RomLoaderSim>(new RomLoaderSim(s));
}

RomLoaderSim::RomLoaderSim(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The descriptors are closed only after the join, because the thread uses them until it ends.
RomLoaderSim::~RomLoaderSim() {
  state_->stopping.store(true);
  char c = 1;
  (void)!::write(state_->wake[1], &c, 1);
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->master >= 0) ::close(state_->master);
  if (state_->slave >= 0) ::close(state_->slave);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

const std::string& RomLoaderSim::port_name() const { return state_->name; }

std::vector<std::uint8_t> RomLoaderSim::flash(std::size_t offset, std::size_t length) const {
  std::lock_guard lock(state_->mutex);
  // Ranges are clamped rather than refused: with 4 MiB of flash, offset 0x3FFFF0 and length 0x100
  // give 16 bytes. Clamping the offset first keeps the subtraction from underflowing.
  offset = std::min(offset, state_->flash.size());
  length = std::min(length, state_->flash.size() - offset);
  return {state_->flash.begin() + static_cast<long>(offset), state_->flash.begin() + static_cast<long>(offset + length)};
}

void RomLoaderSim::set_faults(Faults faults) {
  std::lock_guard lock(state_->mutex);
  state_->faults = faults;
  // Gives the new settings their full glitch_times, whatever the earlier ones used up.
  state_->glitched = 0;
}

int RomLoaderSim::syncs() const {
  std::lock_guard lock(state_->mutex);
  return state_->syncs;
}
int RomLoaderSim::blocks_written() const {
  std::lock_guard lock(state_->mutex);
  return state_->blocks;
}
int RomLoaderSim::checksum_refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->checksum_refusals;
}
bool RomLoaderSim::left_loader() const {
  std::lock_guard lock(state_->mutex);
  return state_->left;
}
int RomLoaderSim::chip_resets() const {
  std::lock_guard lock(state_->mutex);
  return state_->resets;
}
std::uint32_t RomLoaderSim::reg(std::uint32_t address) const {
  std::lock_guard lock(state_->mutex);
  return state_->reg(address);
}
std::vector<std::uint8_t> RomLoaderSim::commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

}  // namespace testkit::rom_loader
