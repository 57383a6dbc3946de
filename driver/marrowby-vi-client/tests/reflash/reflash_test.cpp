// The whole serial reflash against a simulated board: the vehicle interface on the simulated
// USB bus, its boot mode served by the ROM-loader simulator, and its return under its device ID.
#include "marrowby_vi_client/reflash/reflash.hpp"
#include "marrowby_vi_client/transport/usb/open.hpp"
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/rom_loader/simulated_board.hpp"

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

using testkit::rom_loader::kBoardMac;

namespace codes = testkit::vehicle_interface::codes;
using testkit::vehicle_interface::DeviceRequests;
using testkit::vehicle_interface::ScriptedAnswer;

class Reflash : public ::testing::Test, public testkit::usb_sim::SimDevices, public testkit::rom_loader::SimulatedBoard {
 protected:
  Reflash() : SimulatedBoard(static_cast<testkit::usb_sim::SimDevices&>(*this)) {}
  void TearDown() override { stop(); }

  // Runs one reflash, collecting its progress messages until the channel ends.
  ReflashResult run(bool with_connection) {
    auto [tx, rx] = platform::runtime::unbounded_channel<ReflashProgress>();
    ReflashResult result;
    if (with_connection) {
      auto transport = connect();
      result = block_on(*rt, reflash_bootloader(std::move(transport), bootloader, std::move(tx), env));
    } else {
      result = block_on(*rt, reflash_device(MacAddress{kBoardMac}, bootloader, std::move(tx), env));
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

  std::vector<ReflashProgress> progress;
  bool channel_ended = false;
};

using K = ReflashProgress::Kind;

// Polls `done`, a state another thread reaches and keeps; the bound only ends a hung test.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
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
  ASSERT_GE(flash.size(), bootloader.bytes->size());
  EXPECT_TRUE(std::equal(bootloader.bytes->begin(), bootloader.bytes->end(), flash.begin()));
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
  // The firmware is slow to answer at first: it leaves its first two version requests
  // unanswered, so two attempts time out and are shut down.
  board->on_boot([report = report_booted(), weak = std::weak_ptr<SimulatedVehicleInterface>(device)](
                     const std::array<std::uint8_t, 32>& digest) {
    report(digest);
    if (auto d = weak.lock()) {
      d->with_state<DeviceRequests>([](DeviceRequests& m) {
        m.script(codes::GET_VERSIONS, ScriptedAnswer::no_reply());
        m.script(codes::GET_VERSIONS, ScriptedAnswer::no_reply());
      });
    }
  });
  auto result = run(true);
  ASSERT_TRUE(result) << result.error().log_form();
  EXPECT_GE(device->request_count(codes::GET_VERSIONS), 3u);
  EXPECT_EQ(kinds().back(), K::Checking);
}

TEST_F(Reflash, ADeviceThatNeverComesBackIsNotBack) {
  // An image whose own checksum fails does not boot: the board stays away after the write.
  auto broken = testkit::rom_loader::make_bootloader_image(4128, 3);
  broken[30] ^= 0xFF;
  bootloader = BootloaderImage::from_bytes(reseal(broken)).value();
  env.config.return_wait = 200ms;
  auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ReflashError::Kind::NotBack);
  EXPECT_EQ(result.error().text(), "It didn't come back running the firmware within 1 seconds");
  EXPECT_EQ(kinds().back(), K::Restarting);
}

TEST_F(Reflash, ADigestThatDiffersIsNotTaken) {
  // A firmware that reports a digest one byte off the image's.
  board->on_boot([report = report_booted(), other = bootloader.sha256](const std::array<std::uint8_t, 32>&) mutable {
    other[31] ^= 1;
    report(other);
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
  auto result = block_on(*rt, reflash_bootloader(std::move(transport), bootloader, std::move(tx), env));
  ASSERT_TRUE(result) << result.error().log_form();
  auto flash = board->flash();
  EXPECT_TRUE(std::equal(bootloader.bytes->begin(), bootloader.bytes->end(), flash.begin()));
}
