// The serial half of the reflash on its own: the boot-port wait and the write, over the
// fillable port lister and the ROM-loader simulator.
#include "marrowby_vi_client/reflash/reflash.hpp"
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "platform/serial/testing/fake_port_lister.hpp"
#include "testkit/rom_loader/boot_mode.hpp"
#include "testkit/rom_loader/esp_image.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace marrowby_vi_client::reflash;
using namespace std::chrono_literals;
using platform::runtime::testing::block_on;
using platform::serial::testing::FakePortLister;

namespace {

const MacAddress kMac{{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}};

struct Steps : ::testing::Test {
  void SetUp() override {
    rt = std::move(*platform::runtime::Runtime::start({2, 2}));
    env.runtime = rt.get();
    env.ports = ports;
    env.config.boot_port_wait = 300ms;
    env.config.retry_interval = 20ms;
    env.config.flasher.sync_timeout = 50ms;
    env.config.flasher.sync_attempts = 3;
    env.config.flasher.reset_step = 1ms;
    env.config.flasher.hard_reset_hold = 1ms;
  }
  std::unique_ptr<platform::runtime::Runtime> rt;
  std::shared_ptr<FakePortLister> ports = std::make_shared<FakePortLister>();
  ReflashEnv env;
};

class ThrowingLister final : public platform::serial::PortLister {
 public:
  tl::expected<platform::serial::PortList, platform::serial::SerialError> list_ports() override {
    throw std::runtime_error("listing blew up");
  }
};

}  // namespace

TEST_F(Steps, APortThatNeverAppearsEndsTheWaitAfterRepeatedSearches) {
  auto r = block_on(*rt, wait_for_boot_port(kMac, env));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ReflashError::Kind::NoBootPort);
  EXPECT_EQ(r.error().log_form(), "NoBootPort(1)");
  EXPECT_GE(ports->list_calls(), 3);
}

TEST_F(Steps, AFailedFirstListingEndsTheWaitAtOnce) {
  ports->fail_next(platform::serial::SerialError{platform::serial::SerialError::Kind::List, 0, "no access"}, 100);
  auto r = block_on(*rt, wait_for_boot_port(kMac, env));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Couldn't list the serial ports: no access");
  EXPECT_EQ(ports->list_calls(), 1);
}

TEST_F(Steps, APortFoundOnTheFirstSearchIsTakenWithoutSleeping) {
  ports->add_port(platform::serial::PortInfo::usb_port("/dev/ttyACM4", 0x303A, 0x1001, "A0B1C2D3E4F5"));
  env.config.retry_interval = 1h;  // a sleep would hang the test
  auto r = block_on(*rt, wait_for_boot_port(kMac, env));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "/dev/ttyACM4");
}

TEST_F(Steps, ASearchThatThrowsIsPanicked) {
  env.ports = std::make_shared<ThrowingLister>();
  auto r = block_on(*rt, wait_for_boot_port(kMac, env));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ReflashError::Kind::Panicked);
  EXPECT_EQ(r.error().text(), "Writing the bootloader stopped unexpectedly");
}

TEST_F(Steps, TheWriteGivesTheProgressSenderBackAndLeavesTheChipRunningTheImage) {
  testkit::rom_loader::BootMode boot(ports);
  std::atomic<bool> left{false};
  boot.enter(kMac.bytes, {}, [&](const std::vector<std::uint8_t>&) { left = true; });
  auto image = BootloaderImage::from_bytes(testkit::rom_loader::make_bootloader_image(4128)).value();
  auto [tx, rx] = platform::runtime::unbounded_channel<ReflashProgress>();
  ProgressSender progress = std::move(tx);
  auto port = block_on(*rt, wait_for_boot_port(kMac, env));
  ASSERT_TRUE(port);
  auto r = block_on(*rt, write_bootloader(*port, image, progress, env));
  ASSERT_TRUE(r) << r.error().log_form();
  EXPECT_TRUE(progress);
  // The chip restarts just after its last answer.
  for (auto until = std::chrono::steady_clock::now() + 30s; !left && std::chrono::steady_clock::now() < until;) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(left);
  EXPECT_EQ(boot.loader()->flash(0, image.bytes->size()), *image.bytes);
  EXPECT_FALSE(boot.active());
  EXPECT_TRUE(ports->list_ports()->empty());
}

TEST_F(Steps, AWriteJobThatThrowsIsPanickedAndItsProgressSenderIsLostWithIt) {
  env.ports = std::make_shared<ThrowingLister>();
  auto image = BootloaderImage::from_bytes(testkit::rom_loader::make_bootloader_image(4128)).value();
  auto [tx, rx] = platform::runtime::unbounded_channel<ReflashProgress>();
  ProgressSender progress = std::move(tx);
  auto r = block_on(*rt, write_bootloader("/dev/ttyACM0", image, progress, env));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ReflashError::Kind::Panicked);
  EXPECT_EQ(r.error().message(),
            "Writing the bootloader stopped unexpectedly: the task stopped unexpectedly: listing blew up");
  EXPECT_FALSE(progress);
  std::optional<ReflashProgress> none;
  EXPECT_EQ(rx.try_recv(none), platform::runtime::RecvStatus::Closed);
}
