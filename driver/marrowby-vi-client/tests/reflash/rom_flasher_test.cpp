// The flasher against the ROM loader simulator: what it does when the line garbles a block, and
// how long it waits for an erase.
#include "marrowby_vi_client/reflash/rom_flasher.hpp"
#include "testkit/rom_loader/rom_loader_sim.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace marrowby_vi_client::reflash;
using namespace std::chrono_literals;
using testkit::rom_loader::Faults;
using testkit::rom_loader::RomLoaderSim;
using testkit::rom_loader::SimConfig;

namespace {

FlasherConfig quick_config(unsigned in_flight) {
  FlasherConfig c;
  c.sync_attempts = 3;
  c.sync_timeout = 50ms;
  c.reset_step = 1ms;
  c.hard_reset_hold = 1ms;
  c.blocks_in_flight = in_flight;
  return c;
}

std::vector<std::uint8_t> image_of(std::size_t n) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

struct Blocks final : FlashProgress {
  void start(std::uint32_t, std::size_t blocks) override { total = blocks; }
  void block_done(std::size_t written) override {
    in_order = in_order && written == last + 1;
    last = written;
  }
  void verifying() override {}
  void finished(bool) override {}
  std::size_t total = 0;
  std::size_t last = 0;
  bool in_order = true;
};

struct Written {
  tl::expected<void, FlasherError> result;
  Blocks progress;
  std::unique_ptr<RomLoaderSim> sim;
};

// Connects to a fresh simulated loader over its pty and writes `image` at offset 0.
Written write_image(const std::vector<std::uint8_t>& image, SimConfig sim_config, FlasherConfig config) {
  Written w;
  w.sim = RomLoaderSim::start(std::move(sim_config));
  auto port = platform::serial::SerialPort::open(w.sim->port_name());
  if (!port) {
    ADD_FAILURE() << port.error().message();
    return w;
  }
  platform::serial::UsbDetails usb{0x303A, kUsbSerialJtagProductId, "A0:B1:C2:D3:E4:F5", {}, {}};
  RomFlasher flasher(*port, usb, config);
  w.result = flasher.connect();
  if (w.result) w.result = flasher.write(0, image, w.progress);
  return w;
}

}  // namespace

TEST(RomFlasher, ABlockTheLineGarbledIsSentAgainAndTheWriteCompletes) {
  struct Case {
    const char* what;
    unsigned in_flight;
    std::uint32_t block;
    int times;
  };
  // 6 blocks of 1 KiB. With a block sent ahead, the one behind the garbled block is refused as
  // out of sequence and must be sent again too.
  const Case cases[] = {
      {"first block, one at a time", 1, 0, 1},
      {"middle block, one ahead", 2, 3, 1},
      {"last block, one ahead", 2, 5, 1},
      {"a middle block garbled as often as it may be resent", 2, 2, FlasherConfig{}.block_resends},
      {"two ahead", 3, 1, 2},
  };
  const auto image = image_of(5 * 1024 + 300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig sim;
    sim.faults.glitch_block = c.block;
    sim.faults.glitch_times = c.times;
    auto w = write_image(image, sim, quick_config(c.in_flight));
    ASSERT_TRUE(w.result) << w.result.error().message();
    EXPECT_EQ(w.sim->checksum_refusals(), c.times);
    EXPECT_EQ(w.sim->flash(0, image.size()), image);
    EXPECT_EQ(w.progress.total, 6u);
    EXPECT_EQ(w.progress.last, 6u);
    EXPECT_TRUE(w.progress.in_order) << "each block is counted once, when the ROM took it";
  }
}

TEST(RomFlasher, ABlockRefusedMoreOftenThanItMayBeResentEndsTheWrite) {
  const int resends = FlasherConfig{}.block_resends;
  struct Case {
    const char* what;
    Faults faults;
  };
  Faults one_block;
  one_block.glitch_block = 2;
  one_block.glitch_times = 1000;
  Faults every_block;
  every_block.bad_checksum = true;
  const Case cases[] = {{"one block garbled every time", one_block}, {"every block refused", every_block}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimConfig sim;
    sim.faults = c.faults;
    auto w = write_image(image_of(5000), sim, quick_config(1));
    ASSERT_FALSE(w.result);
    EXPECT_EQ(w.result.error().kind, FlasherError::Kind::Failed);
    EXPECT_EQ(w.result.error().message(), "the bootloader refused FLASH_DATA: error 0x07, checksum mismatch");
    EXPECT_EQ(w.sim->checksum_refusals(), 1 + resends) << "sent once, then resent " << resends << " times";
  }
}

TEST(RomFlasher, TheEraseWaitGrowsWithEverySectorTheRegionTouches) {
  FlasherConfig config;
  config.command_timeout = 3s;
  config.erase_time_per_sector = 400ms;
  struct Case {
    std::uint32_t offset;
    std::size_t size;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {0, 0, 3000ms},               // nothing erased: leaving the loader
      {0, 1, 3400ms},               // a byte still erases its sector
      {0, 4096, 3400ms},
      {0, 4097, 3800ms},
      {4095, 2, 3800ms},            // straddles two sectors
      {0, 64 * 1024, 9400ms},       // 16 sectors
      {0x10000, 1024 * 1024, 3000ms + 256 * 400ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flash_begin_timeout(config, c.offset, c.size), c.wait) << c.offset << " + " << c.size;
  }
}

TEST(RomFlasher, ASlowChipsEraseOfSixtyFourKiBIsWaitedFor) {
  // 250 ms a sector is within what flash datasheets allow: 16 sectors take 4 s before the ROM
  // answers FLASH_BEGIN.
  SimConfig sim;
  sim.timing.sector_erase_time = 250ms;
  const auto image = image_of(64 * 1024);
  auto w = write_image(image, sim, quick_config(2));
  ASSERT_TRUE(w.result) << w.result.error().message();
  EXPECT_EQ(w.sim->flash(0, image.size()), image);
}
