#pragma once
// Our flasher for the chip's ROM serial loader. It talks to the ROM only (no uploaded stub):
// writes go uncompressed through the ROM's FLASH_BEGIN/FLASH_DATA and are verified with the
// ROM's MD5 of the written region. Blocking throughout: run it on the blocking pool.
#include "marrowby_vi_client/reflash/slip.hpp"
#include "platform/serial/port_info.hpp"
#include "platform/serial/serial_error.hpp"
#include "platform/serial/serial_port.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marrowby_vi_client::reflash {

// The ROM loader's commands we use.
enum class RomCommand : std::uint8_t {
  FlashBegin = 0x02,
  FlashData = 0x03,
  FlashEnd = 0x04,
  Sync = 0x08,
  WriteReg = 0x09,
  ReadReg = 0x0A,
  SpiSetParams = 0x0B,
  SpiAttach = 0x0D,
  SpiFlashMd5 = 0x13,
  GetSecurityInfo = 0x14,
};
std::string command_name(std::uint8_t code);  // "FLASH_DATA", or "0x42"

inline constexpr std::uint32_t kEsp32S3ChipId = 9;
inline constexpr std::uint16_t kUsbSerialJtagProductId = 0x1001;

struct FlasherConfig {
  int sync_attempts = 10;
  std::chrono::milliseconds sync_timeout{100};
  std::chrono::milliseconds command_timeout{3000};
  // FLASH_BEGIN erases before it answers: its wait is the command's plus this for each 4 KiB
  // sector erased, the slowest erase flash datasheets allow. SPI_FLASH_MD5 reads the region.
  std::chrono::milliseconds erase_time_per_sector{400};
  std::chrono::milliseconds md5_time_per_mib{8000};
  // Times a FLASH_DATA block the ROM refused for its checksum (a glitch on the line) is sent
  // again before the write gives up.
  int block_resends = 3;
  std::chrono::milliseconds reset_step{100};
  std::chrono::milliseconds hard_reset_hold{200};
  // 1 KiB is the block size the ROM loader is driven with.
  std::uint32_t block_size = 0x400;
  // FLASH_DATA blocks sent ahead of their replies; 2 lets the next block travel while the ROM
  // writes. 0 chooses by port: 2 over USB Serial/JTAG, whose USB flow control holds the next
  // block until the ROM reads it; 1 over a UART bridge, whose small receive FIFO would overflow
  // while the ROM is busy writing.
  unsigned blocks_in_flight = 0;
  // Flash geometry told to the ROM; the region we write sits well inside any S3 module.
  std::uint32_t flash_size = 4 * 1024 * 1024;
};

struct FlasherError {
  enum class Kind {
    Serial,          // the line failed
    Timeout,         // no reply to `command` in time
    NoSync,          // the loader never answered SYNC
    UnexpectedChip,  // not an ESP32-S3
    Failed,          // the loader answered `command` with a failure `code`
    BadReply,        // a reply to `command` too short to read
    Md5Mismatch,     // the flash does not hold what was written
    ChipReset,       // the chip restarted mid-job: a fresh loader refused `command` with `code`
  };
  Kind kind = Kind::Serial;
  std::uint8_t command = 0;
  std::uint8_t code = 0;
  std::uint32_t chip = 0;
  std::optional<platform::serial::SerialError> serial;
  std::string expected_md5;
  std::string actual_md5;
  // A time-out after the job had started: the chip may have restarted under us.
  bool mid_job = false;

  std::string message() const;
  std::string log_form() const;
};

// Meaning of a ROM error code, e.g. "checksum mismatch" for 0x07.
std::string rom_error_text(std::uint8_t code);

struct RomReply {
  std::uint32_t value = 0;
  std::vector<std::uint8_t> data;  // without the status bytes
};

// One packet from the loader read as the answer to `command`: none when it is not one (extra
// SYNC answers, banners, noise), else its value and data, or the loader's refusal.
std::optional<tl::expected<RomReply, FlasherError>> read_rom_reply(std::span<const std::uint8_t> packet,
                                                                   RomCommand command);

// What the flasher reports while it writes.
class FlashProgress {
 public:
  virtual ~FlashProgress() = default;
  virtual void start(std::uint32_t offset, std::size_t blocks) = 0;
  virtual void block_done(std::size_t blocks_written) = 0;
  virtual void verifying() = 0;
  virtual void finished(bool skipped) = 0;
};

class RomFlasher {
 public:
  // `usb` picks the reset sequences: the chip's own USB Serial/JTAG port has its own.
  RomFlasher(platform::serial::SerialPort& port, std::optional<platform::serial::UsbDetails> usb,
             FlasherConfig config = {});

  // Resets the chip into its download mode, syncs with the loader, checks the chip, stops the
  // watchdogs that keep running in the loader on the USB Serial/JTAG port, and attaches the
  // SPI flash.
  tl::expected<void, FlasherError> connect();
  // Erases and writes `data` at `offset`, then compares the ROM's MD5 of the region with ours.
  tl::expected<void, FlasherError> write(std::uint32_t offset, std::span<const std::uint8_t> data,
                                         FlashProgress& progress);
  // Restarts the chip into its firmware: the reset line where there is one, otherwise the
  // loader's own "run the user code". The forced-download flag the firmware set to reach the
  // loader is cleared first, or the chip would come straight back into the loader.
  tl::expected<void, FlasherError> reset_into_firmware();

  std::uint32_t chip_id() const { return chip_id_; }

 private:
  tl::expected<void, FlasherError> send(RomCommand cmd, std::span<const std::uint8_t> data,
                                        std::uint32_t checksum = 0);
  tl::expected<RomReply, FlasherError> receive(RomCommand cmd, std::chrono::milliseconds timeout);
  tl::expected<RomReply, FlasherError> command(RomCommand cmd, std::span<const std::uint8_t> data,
                                            std::chrono::milliseconds timeout, std::uint32_t checksum = 0);
  bool try_sync();
  bool set_lines(std::optional<bool> dtr, std::optional<bool> rts);
  void reset_into_download();
  tl::expected<void, FlasherError> leave_loader();
  struct RegWrite {
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t mask = 0xFFFFFFFF;
  };
  tl::expected<void, FlasherError> write_regs(std::span<const RegWrite> writes);
  tl::expected<void, FlasherError> disable_watchdogs();
  tl::expected<void, FlasherError> clear_forced_download();
  bool usb_serial_jtag() const;
  FlasherError explain_mid_job(FlasherError e);

  platform::serial::SerialPort& port_;
  std::optional<platform::serial::UsbDetails> usb_;
  FlasherConfig config_;
  std::uint32_t chip_id_ = 0;
  bool lines_work_ = true;
  SlipDecoder decoder_;
  std::deque<std::vector<std::uint8_t>> packets_;  // decoded, not yet looked at
};

// How long FLASH_BEGIN may take to answer for `size` bytes at `offset`: the command's time-out
// plus the erase of every 4 KiB sector the region touches.
std::chrono::milliseconds flash_begin_timeout(const FlasherConfig& config, std::uint32_t offset, std::size_t size);

// Lower-case hex MD5 of `data`.
std::string md5_hex(std::span<const std::uint8_t> data);

}  // namespace marrowby_vi_client::reflash
