// The whole serial reflash against a simulated board: the vehicle interface on the simulated
// USB bus, its boot mode served by the ROM-loader simulator, and its return under its device ID.
#include "marrowby_vi_client/reflash/reflash.hpp"
#include "marrowby_vi_client/transport/usb/open.hpp"
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/rom_loader/esp_image.hpp"
#include "testkit/rom_loader/sim_board.hpp"
#include "testkit/vehicle_interface/handlers/device_requests.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>

using namespace marrowby_vi_client::reflash;
using namespace std::chrono_literals;
using platform::runtime::testing::block_on;
using testkit::vehicle_interface::Reply;
using testkit::vehicle_interface::Request;
using testkit::vehicle_interface::SimulatedVehicleInterface;

namespace {

const std::array<std::uint8_t, 6> kMac{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
// The project's test namespace of device IDs, shared with the simulated board.
const std::array<std::uint8_t, 16> kTestNamespace{0x3c, 0x1e, 0x5f, 0x0a, 0x6d, 0x42, 0x4b, 0x7e,
                                                  0x9a, 0x51, 0x2c, 0x88, 0xd4, 0x17, 0xe0, 0x63};

namespace codes = testkit::vehicle_interface::codes;
using testkit::vehicle_interface::DeviceRequests;
using testkit::vehicle_interface::ScriptedAnswer;

class Reflash : public ::testing::Test {
 protected:
  void SetUp() override {
    old_image = testkit::rom_loader::make_bootloader_image(8224, 1);
    image = BootloaderImage::from_bytes(testkit::rom_loader::make_bootloader_image(22592, 2)).value();
    device = SimulatedVehicleInterface::create(rt->executor());
    testkit::vehicle_interface::install_request_handlers(*device);
    device->with_state<DeviceRequests>([&](DeviceRequests& d) {
      d.set_mac(kMac);
      auto old_digest = testkit::rom_loader::booted_image_digest(old_image).value();
      std::copy(old_digest.begin(), old_digest.end(), d.boot_images.begin());
    });
    board = testkit::rom_loader::SimBoard::plug(bus, device, ports, {kMac, kTestNamespace, old_image, 5ms});
    board->on_boot(report_booted(device));

    env.runtime = rt.get();
    env.ports = ports;
    env.usb = &usb;
    std::copy(kTestNamespace.begin(), kTestNamespace.end(), env.device_id_namespace.bytes.begin());
    env.config.boot_port_wait = 10s;  // upper bounds only: generous under sanitizers and load
    env.config.return_wait = 10s;
    env.config.retry_interval = 10ms;
    env.config.reply_timeout = 300ms;
    env.config.flasher.reset_step = 1ms;
    env.config.flasher.hard_reset_hold = 1ms;
    env.config.flasher.sync_timeout = 50ms;
    env.restart_timing.reply_wait = 300ms;
  }

  // The firmware, as it starts, reports the digest of the bootloader it booted through.
  static testkit::rom_loader::SimBoard::OnBoot report_booted(std::shared_ptr<SimulatedVehicleInterface> device) {
    return [device](const std::array<std::uint8_t, 32>& digest) {
      device->with_state<DeviceRequests>(
          [&](DeviceRequests& d) { std::copy(digest.begin(), digest.end(), d.boot_images.begin()); });
    };
  }

  marrowby_vi_client::transport::Transport connect() {
    auto listed = block_on(*rt, marrowby_vi_client::transport::usb::list_usb_devices(usb)).value();
    EXPECT_EQ(listed.size(), 1u);
    return block_on(*rt, marrowby_vi_client::transport::usb::open_usb_transport(usb, listed.at(0))).value();
  }

  // Runs one reflash, collecting its progress messages until the channel ends.
  ReflashResult run(bool with_connection) {
    auto [tx, rx] = platform::runtime::unbounded_channel<ReflashProgress>();
    ReflashResult result;
    if (with_connection) {
      auto transport = connect();
      result = block_on(*rt, reflash_bootloader(std::move(transport), image, std::move(tx), env));
    } else {
      result = block_on(*rt, reflash_device(MacAddress{kMac}, image, std::move(tx), env));
    }
    progress.clear();
    auto receive = [&]() -> asio::awaitable<bool> {
      for (;;) {
        auto next = rx.recv_until(platform::runtime::deadline_after(5s));
        auto [outcome, value] = co_await std::move(next);
        using Outcome = platform::runtime::Receiver<ReflashProgress>::Outcome;
        if (outcome == Outcome::TimedOut) co_return false;  // the channel never ended
        if (outcome == Outcome::Closed) co_return true;
        progress.push_back(*value);
      }
    };
    channel_ended = block_on(*rt, receive());
    return result;
  }

  std::vector<ReflashProgress::Kind> kinds() const {
    std::vector<ReflashProgress::Kind> out;
    for (auto& p : progress) {
      if (out.empty() || out.back() != p.kind) out.push_back(p.kind);
    }
    return out;
  }

  // The bus outlives the runtime: tasks it ends at shutdown release their transfers on it.
  std::shared_ptr<testkit::usb_sim::SimBus> bus = testkit::usb_sim::SimBus::create();
  std::unique_ptr<platform::runtime::Runtime> rt = platform::runtime::Runtime::start({.io_threads = 2}).value();
  platform::usb::UsbContext usb{bus, *rt};
  std::shared_ptr<platform::serial::testing::FakePortLister> ports =
      std::make_shared<platform::serial::testing::FakePortLister>();
  std::shared_ptr<SimulatedVehicleInterface> device;
  std::shared_ptr<testkit::rom_loader::SimBoard> board;
  std::vector<std::uint8_t> old_image;
  BootloaderImage image;
  ReflashEnv env;
  std::vector<ReflashProgress> progress;
  bool channel_ended = false;
};

using K = ReflashProgress::Kind;

template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// The image with its appended SHA-256 made anew over what it now holds.
std::vector<std::uint8_t> reseal(std::vector<std::uint8_t> img) {
  unsigned int len = 0;
  EVP_Digest(img.data(), img.size() - 32, img.data() + img.size() - 32, &len, EVP_sha256(), nullptr);
  return img;
}

}  // namespace

TEST_F(Reflash, AWholeRunWritesTheImageAndSendsItsProgressInOrder) {
  platform::log::testing::ScopedCapture cap;
  auto result = run(true);
  ASSERT_TRUE(result) << result.error().log_form();
  EXPECT_TRUE(channel_ended);

  ASSERT_EQ(kinds(), (std::vector<K>{K::RestartingIntoBoot, K::Writing, K::Restarting, K::Checking}));
  std::vector<ReflashProgress> writing(progress.begin() + 1, progress.end() - 2);
  ASSERT_EQ(writing.size(), 24u);
  for (std::size_t i = 0; i < writing.size(); ++i) EXPECT_EQ(writing[i], ReflashProgress::writing(i, 23));

  auto flash = board->flash();
  ASSERT_GE(flash.size(), image.bytes->size());
  EXPECT_TRUE(std::equal(image.bytes->begin(), image.bytes->end(), flash.begin()));
  auto in_boot = cap->first("In boot mode");
  ASSERT_TRUE(in_boot);
  EXPECT_EQ(in_boot->target, "marrowby_vi_client::reflash");
  EXPECT_EQ(platform::log::testing::text_field(*in_boot, "mac"), "a0:b1:c2:d3:e4:f5");
  EXPECT_EQ(platform::log::testing::text_field(*in_boot, "port"), board->boot_mode().port_name());
  EXPECT_EQ(board->boot_entries(), 1);
  // The connection of the check is closed before the reflash returns; its release finishes
  // on the blocking pool.
  EXPECT_TRUE(eventually([&] { return board->usb_device()->claimed_interfaces() == 0; }));
}

TEST_F(Reflash, ABoardAlreadyInBootModeIsWrittenWithoutRestartingIntoBoot) {
  device->restart_into_boot();
  auto result = run(false);
  ASSERT_TRUE(result) << result.error().log_form();
  EXPECT_TRUE(channel_ended);
  EXPECT_EQ(kinds(), (std::vector<K>{K::Writing, K::Restarting, K::Checking}));
}

TEST_F(Reflash, APortThatNeverAppearsIsNoBootPort) {
  board->boot_mode().hide_port = true;
  env.config.boot_port_wait = 200ms;
  auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ReflashError::Kind::NoBootPort);
  EXPECT_EQ(result.error().message(),
            "It didn't show up in boot mode within 1 seconds. Unplug it, plug it back in and try again");
  EXPECT_GT(ports->list_calls(), 3);
  EXPECT_TRUE(channel_ended);
  EXPECT_EQ(kinds(), (std::vector<K>{K::RestartingIntoBoot}));
}

TEST_F(Reflash, AFailedFirstListingEndsAtOnce) {
  ports->fail_next(platform::serial::SerialError{platform::serial::SerialError::Kind::List, 0, "no udev"});
  device->restart_into_boot();
  auto result = run(false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Couldn't list the serial ports: no udev");
  EXPECT_EQ(ports->list_calls(), 1);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(channel_ended);
}

TEST_F(Reflash, ADeviceThatAnswersLateIsTriedAgainUntilItAnswers) {
  // The firmware is slow to answer at first: a few attempts time out and are shut down.
  auto dev = device;
  board->on_boot([report = report_booted(device), dev](const std::array<std::uint8_t, 32>& digest) {
    report(digest);
    dev->set_reply_delay(10s);
    std::thread([dev] {
      std::this_thread::sleep_for(700ms);
      dev->set_reply_delay(0ns);
    }).detach();
  });
  auto result = run(true);
  ASSERT_TRUE(result) << result.error().log_form();
  EXPECT_GE(device->request_count(codes::GET_VERSIONS), 2u);
  EXPECT_EQ(kinds().back(), K::Checking);
}

TEST_F(Reflash, ADeviceThatNeverComesBackIsNotBack) {
  // An image whose own checksum fails does not boot: the board stays away after the write.
  auto broken = testkit::rom_loader::make_bootloader_image(4128, 3);
  broken[30] ^= 0xFF;
  image = BootloaderImage::from_bytes(reseal(broken)).value();
  env.config.return_wait = 200ms;
  auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ReflashError::Kind::NotBack);
  EXPECT_EQ(result.error().text(), "It didn't come back running the firmware within 1 seconds");
  EXPECT_EQ(kinds().back(), K::Restarting);
}

TEST_F(Reflash, ADigestThatDiffersIsNotTaken) {
  // A firmware that reports a digest one byte off the image's.
  board->on_boot([device = device, other = image.sha256](const std::array<std::uint8_t, 32>&) mutable {
    other[31] ^= 1;
    report_booted(device)(other);
  });
  auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ReflashError::Kind::NotTaken);
  EXPECT_EQ(result.error().message(), "It still boots through a different bootloader after writing it");
  EXPECT_TRUE(channel_ended);
  EXPECT_EQ(kinds().back(), K::Checking);
}

TEST_F(Reflash, RequestFailuresEndInTheirOwnStep) {
  {
    device->with_state<DeviceRequests>(
        [](DeviceRequests& d) { d.script(codes::GET_SYSTEM_INFO, ScriptedAnswer::refuse(1)); });
    auto result = run(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ReflashError::Kind::SystemInfo);
    EXPECT_EQ(result.error().text(), "Couldn't read the board's MAC address");
    EXPECT_EQ(result.error().log_form().rfind("SystemInfo(Device {", 0), 0u) << result.error().log_form();
    EXPECT_EQ(kinds(), (std::vector<K>{K::RestartingIntoBoot}));
    EXPECT_TRUE(channel_ended);
    EXPECT_EQ(board->boot_entries(), 0);
    // The dropped client lets go of the device on the blocking pool.
    ASSERT_TRUE(eventually([&] { return board->usb_device()->claimed_interfaces() == 0; }));
  }
  {
    device->with_state<DeviceRequests>(
        [](DeviceRequests& d) { d.script(codes::GET_BOOT_IMAGES, ScriptedAnswer::refuse(1)); });
    auto result = run(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ReflashError::Kind::Check);
    EXPECT_EQ(result.error().text(), "Couldn't read which bootloader it booted through");
  }
}

TEST_F(Reflash, AWriteFailureIsWriteWithTheFlashersText) {
  testkit::rom_loader::Faults faults;
  faults.wrong_md5 = true;
  board->boot_mode().faults = faults;
  auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ReflashError::Kind::Write);
  EXPECT_EQ(result.error().message().rfind("Writing the bootloader failed: Writing at 0x0 failed: ", 0), 0u)
      << result.error().message();
  EXPECT_EQ(kinds().back(), K::Writing);
  EXPECT_TRUE(channel_ended);
}

TEST_F(Reflash, AProgressReceiverDroppedEarlyDoesNotStopTheReflash) {
  auto [tx, rx] = platform::runtime::unbounded_channel<ReflashProgress>();
  rx.close();
  auto transport = connect();
  auto result = block_on(*rt, reflash_bootloader(std::move(transport), image, std::move(tx), env));
  ASSERT_TRUE(result) << result.error().log_form();
  auto flash = board->flash();
  EXPECT_TRUE(std::equal(image.bytes->begin(), image.bytes->end(), flash.begin()));
}
