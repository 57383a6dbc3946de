#include "sim_fixture.hpp"

#include <platform/log/testing/capture.hpp>

using namespace usb_test;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;

namespace {

using LinkTest = SimUsb;

TEST(TransferSize, RoundsTheLinkBufferUpToWholePackets) {
  EXPECT_EQ(transfer_size(64), 5184u);
  EXPECT_EQ(transfer_size(512), 5632u);
  EXPECT_EQ(transfer_size(8), 5128u);
  EXPECT_EQ(transfer_size(8192), 8192u);
}

TEST_F(LinkTest, APacketEndsOnTheBusWithAShortOrZeroLengthTransfer) {
  struct Case {
    std::uint16_t mps;
    std::size_t bytes;
    std::vector<std::size_t> transfers;
  };
  const Case cases[] = {
      {64, 64, {64, 0}},       {64, 100, {100}},   {64, 5184, {5184, 0}},  {64, 5185, {5184, 1}},
      {512, 64, {64}},         {512, 100, {100}},  {512, 5632, {5632, 0}}, {512, 1024, {1024, 0}},
  };
  for (const auto& c : cases) {
    auto dev = bus->plug(vehicle_interface({app_interface(c.mps)}));
    auto link = open(dev);
    ASSERT_TRUE(link);
    ASSERT_TRUE(run(link->writer->write(std::vector<std::uint8_t>(c.bytes, 0x5A))));
    ASSERT_TRUE(run(link->writer->write({})));  // flush
    EXPECT_EQ(dev->endpoint(0x01)->transfer_lengths(), c.transfers) << "mps " << c.mps << ", " << c.bytes << " bytes";
    link->writer.reset();
    link->reader.reset();
    bus->unplug(*dev);
  }
}

TEST_F(LinkTest, TheDeviceSeesEachWriteAsOnePacketAndBuffersAreReused) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  std::mutex m;
  std::vector<std::size_t> packets;
  dev->endpoint(0x01)->on_packet([&](std::vector<std::uint8_t> p) {
    std::lock_guard lock(m);
    packets.push_back(p.size());
  });
  auto link = open(dev);
  ASSERT_TRUE(link);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(run(link->writer->write(std::vector<std::uint8_t>(4192, 1))));
  ASSERT_TRUE(run(link->writer->write({})));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(packets, std::vector<std::size_t>(50, 4192));
  }
  EXPECT_LE(link->writer->buffers_allocated(), 5u);
}

TEST_F(LinkTest, TheFifthWriteWaitsForTheFirstCompletion) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto link = open(dev);
  ASSERT_TRUE(link);
  auto out = dev->endpoint(0x01);
  out->hold(true);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run(link->writer->write(std::vector<std::uint8_t>(100, 1))));
  EXPECT_EQ(out->pending_transfers(), 4u);
  auto fifth = rt->spawn(link->writer->write(std::vector<std::uint8_t>(100, 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(fifth.is_finished());
  EXPECT_EQ(out->submitted_total(), 4u);
  ASSERT_TRUE(out->complete_next());
  auto r = fifth.join_blocking();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(out->max_pending_seen(), 4u);
  out->hold(false);
  ASSERT_TRUE(run(link->writer->write({})));
}

TEST_F(LinkTest, AFailedCompletionFailsTheWriteThatWaitsForIt) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto link = open(dev);
  ASSERT_TRUE(link);
  auto out = dev->endpoint(0x01);
  out->hold(true);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run(link->writer->write(std::vector<std::uint8_t>(10, 1))));
  out->fail_pending(platform::usb::Error::make(platform::usb::Error::Kind::Stall, "endpoint stalled"));
  auto r = run(link->writer->write(std::vector<std::uint8_t>(10, 1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "endpoint stalled");
}

TEST_F(LinkTest, ReadsNeverReturnEmptyAndAFullDevicePacketComesInOneRead) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto link = open(dev);
  ASSERT_TRUE(link);
  auto in = dev->endpoint(0x81);
  in->send_zero_length();
  in->send({7, 8, 9});
  in->send(std::vector<std::uint8_t>(128, 3));  // two full packets and a zero-length one
  in->send(std::vector<std::uint8_t>(5128, 4));
  in->send({1});
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 4; ++i) {
    auto r = run(link->reader->read());
    ASSERT_TRUE(r);
    sizes.push_back(r->size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 128, 5128, 1}));
}

TEST_F(LinkTest, UnplugFailsAPendingReadAndLaterWritesAndTheHalvesReleasePromptly) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto link = open(dev);
  ASSERT_TRUE(link);
  dev->endpoint(0x81)->send({1, 2});
  ASSERT_EQ(run(link->reader->read()).value().size(), 2u);
  auto pending_read = rt->spawn(link->reader->read());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bus->unplug(*dev);
  auto r = pending_read.join_blocking();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message(), "device disconnected");
  auto again = run(link->reader->read());
  ASSERT_FALSE(again);
  auto w = run(link->writer->write(std::vector<std::uint8_t>(10, 1)));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "device disconnected");
  ScopedCapture cap;
  link->reader.reset();
  link->writer.reset();
  EXPECT_EQ(cap->count("Cancelled USB transfers didn't come back"), 0u);
  EXPECT_TRUE(cap->first("Dropping UsbReader, cancelling pending reads"));
  EXPECT_TRUE(cap->first("Dropping UsbWriter, flushing pending writes"));
}

TEST_F(LinkTest, DroppingAReaderCancelsItsQueuedReadsAndCollectsThem) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto link = open(dev);
  ASSERT_TRUE(link);
  EXPECT_EQ(dev->endpoint(0x81)->pending_transfers(), 4u) << "the flush's read queued the fourth";
  ScopedCapture cap;
  link->reader.reset();
  EXPECT_EQ(dev->endpoint(0x81)->pending_transfers(), 0u);
  EXPECT_EQ(cap->count("Cancelled USB transfers didn't come back"), 0u);
}

TEST_F(LinkTest, ACancelThatNeverComesBackIsLoggedAfterItsWait) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto config = quick_config();
  config.cancel_wait = std::chrono::milliseconds(30);
  auto link = open(dev, config);
  ASSERT_TRUE(link);
  dev->endpoint(0x81)->ignore_cancel(true);
  ScopedCapture cap;
  auto start = std::chrono::steady_clock::now();
  link->reader.reset();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  auto e = cap->first("Cancelled USB transfers didn't come back");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, platform::log::Level::Error);
  EXPECT_EQ(e->target, "marrowby_vi_client::transport::usb");
  EXPECT_EQ(text_field(*e, "pending"), "4");
  link->writer.reset();
}

TEST_F(LinkTest, AWriterReleasedWhileTheDeviceTakesNothingGivesUpAfterItsFlushWaitAndCancels) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto config = quick_config();
  config.release_flush_wait = std::chrono::milliseconds(30);
  auto link = open(dev, config);
  ASSERT_TRUE(link);
  dev->endpoint(0x01)->hold(true);
  ASSERT_TRUE(run(link->writer->write(std::vector<std::uint8_t>(100, 1))));
  ScopedCapture cap;
  link->writer.reset();
  EXPECT_EQ(dev->endpoint(0x01)->pending_transfers(), 0u);
  EXPECT_EQ(cap->count("Cancelled USB transfers didn't come back"), 0u);
  EXPECT_TRUE(dev->endpoint(0x01)->transfer_lengths().empty()) << "nothing reached the device";
}

TEST_F(LinkTest, AReleasedWriterStillSendsWhatWasQueued) {
  auto dev = bus->plug(vehicle_interface({app_interface()}));
  auto link = open(dev);
  ASSERT_TRUE(link);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(link->writer->write(std::vector<std::uint8_t>(100, 1))));
  link->writer.reset();
  EXPECT_EQ(dev->endpoint(0x01)->transfer_lengths(), (std::vector<std::size_t>{100, 100, 100}));
}

}  // namespace
