#include "marrowby_vi_client/reflash/flash_over_serial.hpp"
#include "marrowby_vi_client/reflash/slip.hpp"
#include "platform/serial/testing/fake_port_lister.hpp"
#include "testkit/rom_loader/rom_loader_sim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <random>
#include <thread>

using namespace marrowby_vi_client::reflash;
using namespace std::chrono_literals;
using platform::serial::PortInfo;
using platform::serial::testing::FakePortLister;
using testkit::rom_loader::Faults;
using testkit::rom_loader::RomLoaderSim;
using testkit::rom_loader::SimConfig;

namespace {

FlasherConfig quick_config() {
  FlasherConfig c;
  c.sync_attempts = 3;
  c.sync_timeout = 50ms;
  c.command_timeout = 3s;  // generous: the machine may be loaded
  c.reset_step = 1ms;
  c.hard_reset_hold = 1ms;
  return c;
}

std::vector<std::uint8_t> image_of(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  v[0] = 0xE9;
  v[1] = 0xC0;  // bytes that need escaping on the line
  v[2] = 0xDB;
  return v;
}

struct Rig {
  explicit Rig(Faults faults = {}, SimConfig config = {}) {
    config.faults = faults;
    config.initial_flash.assign(8192, 0x00);  // an old bootloader: not erased
    config.on_leave = [this](const std::vector<std::uint8_t>&) { left.store(true); };
    sim = RomLoaderSim::start(std::move(config));
    ports.add_port(PortInfo::usb_port(sim->port_name(), 0x303A, 0x1001, "A0:B1:C2:D3:E4:F5"));
  }
  auto run(const std::vector<std::uint8_t>& image, FlasherConfig config = quick_config()) {
    auto [tx, rx] = platform::runtime::unbounded_channel<ReflashProgress>();
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(image);
    auto [back, result] = flash_over_serial(sim->port_name(), shared, std::move(tx), ports, config);
    EXPECT_TRUE(back) << "the progress sender comes back";
    back.reset();
    std::vector<ReflashProgress> got;
    for (;;) {
      std::optional<ReflashProgress> p;
      if (rx.try_recv(p) != platform::runtime::RecvStatus::Value) break;
      got.push_back(*p);
    }
    messages = got;
    return result;
  }
  std::unique_ptr<RomLoaderSim> sim;
  FakePortLister ports;
  std::vector<ReflashProgress> messages;
  std::atomic<bool> left{false};
};

}  // namespace

TEST(FlashOverSerial, WritesTheWholeImageVerifiesItAndRestartsTheChip) {
  Rig rig;
  auto image = image_of(22592);
  auto result = rig.run(image);
  ASSERT_TRUE(result) << result.error().log_form();

  EXPECT_EQ(rig.sim->flash(0, image.size()), image);
  // The rest of the last block is padding of erased flash.
  EXPECT_EQ(rig.sim->flash(image.size(), 23 * 1024 - image.size()),
            std::vector<std::uint8_t>(23 * 1024 - image.size(), 0xFF));
  EXPECT_TRUE(rig.sim->left_loader());
  // The chip restarts just after its last answer.
  for (auto until = std::chrono::steady_clock::now() + 30s; !rig.left.load() && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(rig.left.load());

  ASSERT_EQ(rig.messages.size(), 24u);
  for (std::size_t i = 0; i < rig.messages.size(); ++i) {
    EXPECT_EQ(rig.messages[i], ReflashProgress::writing(i, 23)) << rig.messages[i].log_form();
  }
  auto cmds = rig.sim->commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.front(), 0x08);  // SYNC first
  EXPECT_EQ(cmds.back(), 0x04);   // FLASH_END last
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0x03), 23);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0x13), 1);  // one MD5 check
}

TEST(FlashOverSerial, BlocksSentAheadOfTheirRepliesWriteTheSameFlash) {
  Rig rig;
  auto image = image_of(5000, 7);
  auto config = quick_config();
  config.blocks_in_flight = 3;
  ASSERT_TRUE(rig.run(image, config));
  EXPECT_EQ(rig.sim->flash(0, image.size()), image);
  EXPECT_EQ(rig.messages.back(), ReflashProgress::writing(5, 5));
}

TEST(FlashOverSerial, AClosedProgressReceiverDoesNotStopTheWrite) {
  Rig rig;
  auto image = image_of(3000);
  auto [tx, rx] = platform::runtime::unbounded_channel<ReflashProgress>();
  rx.close();
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(image);
  auto [back, result] = flash_over_serial(rig.sim->port_name(), shared, std::move(tx), rig.ports, quick_config());
  ASSERT_TRUE(result) << result.error().log_form();
  EXPECT_EQ(rig.sim->flash(0, image.size()), image);
}

TEST(FlashOverSerial, ChipFaultsEndInTheStepTheyHitWithThePortOrOffsetInTheText) {
  struct Case {
    const char* what;
    Faults faults;
    std::uint32_t chip = 9;
    SerialFlashError::Kind kind;
    const char* text;
    FlasherError::Kind cause;
  };
  Faults silent;
  silent.silent = true;
  Faults md5;
  md5.wrong_md5 = true;
  Faults checksum;
  checksum.bad_checksum = true;
  Faults begin_refused;
  begin_refused.fail_command = 0x02;
  begin_refused.fail_code = 0x01;
  Faults attach_refused;
  attach_refused.fail_command = 0x0D;
  Faults dropped;
  dropped.drop_line_after_blocks = 3;
  const Case cases[] = {
      {"silent chip", silent, 9, SerialFlashError::Kind::Connect, "Couldn't connect to its bootloader on {}",
       FlasherError::Kind::NoSync},
      {"not an S3", {}, 2, SerialFlashError::Kind::Connect, "Couldn't connect to its bootloader on {}",
       FlasherError::Kind::UnexpectedChip},
      {"SPI attach refused", attach_refused, 9, SerialFlashError::Kind::Connect,
       "Couldn't connect to its bootloader on {}", FlasherError::Kind::Failed},
      {"MD5 mismatch", md5, 9, SerialFlashError::Kind::Write, "Writing at 0x0 failed", FlasherError::Kind::Md5Mismatch},
      {"bad checksum", checksum, 9, SerialFlashError::Kind::Write, "Writing at 0x0 failed", FlasherError::Kind::Failed},
      {"erase refused", begin_refused, 9, SerialFlashError::Kind::Write, "Writing at 0x0 failed",
       FlasherError::Kind::Failed},
      {"line dropped mid-write", dropped, 9, SerialFlashError::Kind::Write, "Writing at 0x0 failed",
       FlasherError::Kind::Serial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig config;
    config.chip_id = c.chip;
    Rig rig(c.faults, config);
    auto result = rig.run(image_of(6000));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind) << result.error().log_form();
    std::string text = c.text;
    if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, rig.sim->port_name());
    EXPECT_EQ(result.error().text(), text);
    ASSERT_TRUE(result.error().flasher);
    EXPECT_EQ(result.error().flasher->kind, c.cause) << result.error().log_form();
    EXPECT_EQ(result.error().message().rfind(text + ": ", 0), 0u) << result.error().message();
    EXPECT_FALSE(rig.sim->left_loader());
  }
}

TEST(FlashOverSerial, AWriteLongerThanTheWatchdogsRunsToTheEndOnceBothAreStopped) {
  SimConfig config;
  // The line paced so that the write (about 3 s) outlasts both watchdogs twice over. The chip's
  // watchdogs count wall time from the loader's start, so the few round trips before the erase
  // get a second of it: a loaded machine's pauses stay well inside.
  config.timing.line_bytes_per_second = 16'000;
  config.timing.rtc_watchdog = 1000ms;
  config.timing.super_watchdog = 1500ms;
  Rig rig({}, config);
  auto image = image_of(48 * 1024);
  auto result = rig.run(image);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(rig.sim->flash(0, image.size()), image);
  EXPECT_EQ(rig.sim->chip_resets(), 0);
  EXPECT_EQ(rig.sim->reg(0x60008098) >> 31, 0u) << "the RTC watchdog is off";
  EXPECT_EQ(rig.sim->reg(0x600080B4) >> 31, 1u) << "the super watchdog feeds itself";
  EXPECT_EQ(rig.sim->reg(0x600080B0), 0u) << "locked again";
  EXPECT_EQ(rig.sim->reg(0x600080B8), 0u) << "locked again";
  // Stopped after the sync, before the erase.
  auto cmds = rig.sim->commands();
  auto first_write_reg = std::find(cmds.begin(), cmds.end(), 0x09);
  auto erase = std::find(cmds.begin(), cmds.end(), 0x02);
  ASSERT_NE(first_write_reg, cmds.end());
  EXPECT_LT(first_write_reg, erase);
}

TEST(FlashOverSerial, TheForcedDownloadFlagIsClearedSoTheChipBootsItsFirmware) {
  SimConfig config;
  config.forced_download = true;  // how the firmware reaches the loader
  Rig rig({}, config);
  auto result = rig.run(image_of(4000));
  ASSERT_TRUE(result) << result.error().message();
  for (auto until = std::chrono::steady_clock::now() + 30s; !rig.left.load() && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(rig.left.load()) << "the chip ran its firmware";
  EXPECT_EQ(rig.sim->reg(0x6000812C) & 1u, 0u);
  EXPECT_EQ(rig.sim->chip_resets(), 0);
}

TEST(FlashOverSerial, AChipThatRestartsMidWriteIsReportedAsSuch) {
  struct Case {
    const char* what;
    bool forced_download;
    unsigned in_flight;
    FlasherError::Kind cause;
    const char* says;
  };
  const Case cases[] = {
      // The block in flight reaches a fresh loader, which knows no FLASH_BEGIN.
      {"into a fresh loader, the next block already sent", true, 3, FlasherError::Kind::ChipReset,
       "the chip restarted during the write: a new bootloader session refused FLASH_DATA (error 0x06, failed to "
       "act on the message)"},
      // The block's answer is lost; the loader answers SYNC again afterwards.
      {"into a fresh loader, waiting for the block", true, 1, FlasherError::Kind::ChipReset,
       "the chip restarted during the write: its bootloader stopped answering FLASH_DATA and then answered as a "
       "new session"},
      // Off into its (half-written) flash: nothing answers any more.
      {"into its flash", false, 1, FlasherError::Kind::Timeout,
       "the bootloader did not answer FLASH_DATA in time (the chip may have restarted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Faults faults;
    faults.reset_after_blocks = 2;
    SimConfig config;
    config.forced_download = c.forced_download;
    Rig rig(faults, config);
    auto flasher_config = quick_config();
    flasher_config.command_timeout = 300ms;
    flasher_config.blocks_in_flight = c.in_flight;
    auto result = rig.run(image_of(6000), flasher_config);
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().flasher);
    EXPECT_EQ(result.error().flasher->kind, c.cause) << result.error().log_form();
    EXPECT_EQ(result.error().flasher->message(), c.says);
    EXPECT_EQ(rig.sim->chip_resets(), c.forced_download ? 1 : 0);
  }
}

TEST(RomErrorText, EveryCodeTheLoaderSendsHasItsOwnText) {
  const std::uint8_t codes[] = {0x01, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
  std::set<std::string> seen;
  for (auto code : codes) {
    auto text = rom_error_text(code);
    EXPECT_NE(text, "unknown error") << int(code);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), std::size(codes));
  EXPECT_EQ(rom_error_text(0x42), "unknown error");
}

TEST(FlashOverSerial, ThePortMustStillBeListedAsAUsbPortAndIsNeverOpenedOtherwise) {
  Rig rig;
  // Holding the port ourselves shows the job never tried to open it: that would be Open.
  auto held = platform::serial::SerialPort::open(rig.sim->port_name());
  ASSERT_TRUE(held);
  const std::string name = rig.sim->port_name();

  rig.ports.set_ports({PortInfo::usb_port("/dev/ttyACM9", 0x303A, 0x1001, "A0B1C2D3E4F5")});
  auto gone = rig.run(image_of(100));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, SerialFlashError::Kind::PortGone);
  EXPECT_EQ(gone.error().message(), "Its serial port " + name + " is gone");
  EXPECT_EQ(gone.error().log_form(), "PortGone { port: \"" + name + "\" }");

  rig.ports.set_ports({PortInfo{name, platform::serial::PortType::Native, std::nullopt}});
  auto not_usb = rig.run(image_of(100));
  ASSERT_FALSE(not_usb);
  EXPECT_EQ(not_usb.error().kind, SerialFlashError::Kind::PortGone);
  EXPECT_TRUE(rig.sim->commands().empty());
}

TEST(FlashOverSerial, APortHeldByAnotherProgramCannotBeOpened) {
  Rig rig;
  auto held = platform::serial::SerialPort::open(rig.sim->port_name());
  ASSERT_TRUE(held);
  auto result = rig.run(image_of(100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SerialFlashError::Kind::Open);
  EXPECT_EQ(result.error().text(), "Couldn't open " + rig.sim->port_name());
  ASSERT_TRUE(result.error().serial);
  EXPECT_EQ(result.error().serial->kind, platform::serial::SerialError::Kind::Busy);
}

TEST(FlashOverSerial, AFailedListingIsListPorts) {
  Rig rig;
  rig.ports.fail_next(platform::serial::SerialError{platform::serial::SerialError::Kind::List, 0, "no udev"});
  auto result = rig.run(image_of(100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Couldn't list the serial ports: no udev");
}

TEST(Slip, RoundTripsDelimitersAndEscapesInAnyPieces) {
  std::vector<std::uint8_t> packet{0x01, 0xC0, 0xDB, 0xDC, 0xDD, 0xC0, 0x00};
  auto line = slip_encode(packet);
  EXPECT_EQ(line, (std::vector<std::uint8_t>{0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0xDC, 0xDD, 0xDB, 0xDC, 0x00, 0xC0}));
  // A banner before the first delimiter and a broken escape are dropped.
  std::vector<std::uint8_t> noisy{'E', 'S', 'P', 0xC0, 0x05, 0xDB, 0x01, 0xC0};
  noisy.insert(noisy.end(), line.begin(), line.end());
  SlipDecoder d;
  std::vector<std::vector<std::uint8_t>> got;
  for (auto b : noisy) {
    if (auto p = d.push(b)) got.push_back(*p);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], packet);
}
