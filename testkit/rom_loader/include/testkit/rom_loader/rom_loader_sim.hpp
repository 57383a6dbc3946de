#pragma once
// The chip's ROM serial loader, simulated on a pty: the chip's side of the SLIP protocol with
// its replies and error codes, an in-memory flash, MD5 answers, fault switches, and a model
// of a 115200-baud line and of the flash's own timings (a pty carries bytes at memory speed).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testkit::rom_loader {

struct Timing {
  // Bytes per second each way; 0 carries them at once. 115200 baud 8N1 is 11,520.
  unsigned line_bytes_per_second = 0;
  std::chrono::microseconds block_write_time{0};   // one FLASH_DATA block into flash
  std::chrono::microseconds sector_erase_time{0};  // one 4 KiB sector in FLASH_BEGIN
  // Over USB Serial/JTAG the loader leaves the RTC and super watchdogs running: each restarts
  // the chip this long after the loader started unless the host stops it (0: never).
  std::chrono::milliseconds rtc_watchdog{5000};
  std::chrono::milliseconds super_watchdog{5000};
};

struct Faults {
  bool silent = false;        // answers nothing at all
  bool bad_checksum = false;  // every FLASH_DATA is refused with 0x07, as if the line flipped a bit
  // A glitching line: FLASH_DATA of the block with this sequence number arrives with a bit
  // flipped the first `glitch_times` times it is sent, and the ROM refuses it with 0x07 without
  // writing it.
  std::optional<std::uint32_t> glitch_block;
  int glitch_times = 1;
  // The given command is answered with a failure status and this error code.
  std::optional<std::uint8_t> fail_command;
  std::uint8_t fail_code = 0x05;
  // The line drops (the pty closes) once this many FLASH_DATA blocks have been taken.
  std::optional<int> drop_line_after_blocks;
  bool wrong_md5 = false;     // the MD5 answer is of bytes other than the flash holds
  // The chip restarts (a brown-out, a watchdog) once this many FLASH_DATA blocks have been taken.
  std::optional<int> reset_after_blocks;
};

struct SimConfig {
  std::size_t flash_size = 4 * 1024 * 1024;
  std::uint32_t chip_id = 9;  // ESP32-S3
  // Reached over the chip's own USB Serial/JTAG port, where the watchdogs keep running.
  bool usb_serial_jtag = true;
  // "Force download boot" set in RTC_CNTL_OPTION1, as the firmware does to restart into the
  // loader: while it is set every restart of the chip lands in a fresh loader, not the firmware.
  bool forced_download = false;
  std::vector<std::uint8_t> initial_flash;  // from offset 0; the rest is erased (0xFF)
  Timing timing;
  Faults faults;
  // Called on the simulator's thread when the loader is left for the firmware (FLASH_END),
  // with the flash as it then is.
  std::function<void(const std::vector<std::uint8_t>& flash)> on_leave;
};

class RomLoaderSim {
 public:
  static std::unique_ptr<RomLoaderSim> start(SimConfig config);
  ~RomLoaderSim();
  RomLoaderSim(const RomLoaderSim&) = delete;
  RomLoaderSim& operator=(const RomLoaderSim&) = delete;

  // The pty's name, to open as the serial port.
  const std::string& port_name() const;

  std::vector<std::uint8_t> flash(std::size_t offset, std::size_t length) const;
  void set_faults(Faults faults);
  int syncs() const;            // SYNC packets answered
  int blocks_written() const;   // FLASH_DATA blocks taken
  int checksum_refusals() const;  // FLASH_DATA blocks refused with 0x07
  bool left_loader() const;     // FLASH_END seen
  int chip_resets() const;      // restarts of the chip that landed in a fresh loader
  std::uint32_t reg(std::uint32_t address) const;  // a register as the host last left it
  std::vector<std::uint8_t> commands() const;  // every command code received, in order

  struct State;

 private:
  explicit RomLoaderSim(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace testkit::rom_loader
