#include "marrowby_vi_gui/updater/install_image.hpp"

#include "step_fixture.hpp"

#include <zlib.h>

#include <cmath>

namespace updater_test {
namespace {

using marrowby_vi_gui::updater::install_image;
using marrowby_vi_gui::updater::InstallError;
using marrowby_vi_gui::updater::UPDATE_BLOCK_SIZE;
using marrowby_vi_releases::update::ImageAuth;
using marrowby_vi_releases::update::ImageRecord;
namespace codes = sim::codes;

constexpr std::size_t kBlock = UPDATE_BLOCK_SIZE;

std::uint32_t le32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct InstallImage : StepFixture {
  tl::expected<void, InstallError> install(ImageRecord image, std::string label = "1.2.0") {
    return block_on([](Transport& t, ImageRecord i, std::string l, std::shared_ptr<platform::http::Client> h,
                       RecordingSink& s) -> asio::awaitable<tl::expected<void, InstallError>> {
      auto op = install_image(t, std::move(i), std::move(l), std::move(h), s);
      co_return co_await std::move(op);
    }(*transport, std::move(image), std::move(label), http, sink));
  }
  // (offset, length) of every block the device was sent, in order.
  std::vector<std::pair<std::uint32_t, std::size_t>> blocks_seen() const {
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    for (const auto& r : device->requests()) {
      if (r.code == codes::WRITE_UPDATE_BLOCK) out.emplace_back(le32_at(r.body, 0), r.body.size() - 4);
    }
    return out;
  }
  std::vector<std::uint16_t> update_requests() const {
    std::vector<std::uint16_t> out;
    for (const auto& r : device->requests()) {
      if (r.code == codes::PREPARE_UPDATE || r.code == codes::WRITE_UPDATE_BLOCK || r.code == codes::FINALISE_UPDATE) {
        out.push_back(r.code);
      }
    }
    return out;
  }
};

struct SizeCase {
  std::size_t size;
  std::vector<std::pair<std::uint32_t, std::size_t>> blocks;
};

TEST_F(InstallImage, ImagesAreCutIntoBlocksOf3840BytesAndLandWhole) {
  const SizeCase cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {kBlock, {{0, kBlock}}},
      {kBlock + 1, {{0, kBlock}, {kBlock, 1}}},
      {3 * kBlock, {{0, kBlock}, {kBlock, kBlock}, {2 * kBlock, kBlock}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    device->with_state<sim::DeviceRequests>([](sim::DeviceRequests& d) { d = sim::DeviceRequests(); });
    const auto before = device->requests().size();
    const Bytes image = firmware_image(c.size);
    auto done = install(publish("fw/size.bin", image));
    ASSERT_TRUE(done) << done.error().log_form();
    auto all = blocks_seen();
    std::vector<std::pair<std::uint32_t, std::size_t>> now;
    std::size_t seen = 0;
    for (const auto& r : device->requests()) {
      if (seen++ < before) continue;
      if (r.code == codes::WRITE_UPDATE_BLOCK) now.emplace_back(le32_at(r.body, 0), r.body.size() - 4);
      if (r.code == codes::PREPARE_UPDATE) {
        // Length and CRC-32 of the whole image; an empty one has CRC 0.
        EXPECT_EQ(le32_at(r.body, 36), c.size);
        EXPECT_EQ(le32_at(r.body, 0), static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), image.data(), static_cast<uInt>(image.size()))));
      }
    }
    EXPECT_EQ(now, c.blocks);
    EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.update.finalised; }), image);
  }
}

TEST_F(InstallImage, ProgressGoesDownloadingThenWritingPerBlockThenFinalizing) {
  const Bytes image = firmware_image(10 * kBlock + 100);
  auto done = install(publish("fw/1.2.0.bin", image), "1.2.0");
  ASSERT_TRUE(done) << done.error().log_form();

  auto reports = sink.reports();
  ASSERT_FALSE(reports.empty());
  for (const auto& l : sink.labels()) EXPECT_EQ(l, "1.2.0");
  // Stages in order, never back.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1].stage, reports[i].stage);
  auto downloading = sink.of(InstallStage::Download);
  ASSERT_FALSE(downloading.empty());
  EXPECT_FLOAT_EQ(downloading.back().fraction, 1.0F);
  for (std::size_t i = 1; i < downloading.size(); ++i) EXPECT_LE(downloading[i - 1].fraction, downloading[i].fraction);
  // Writing 0 before PrepareUpdate, then one report per acknowledged block.
  auto writing = sink.of(InstallStage::Write);
  ASSERT_EQ(writing.size(), 1u + 11u);
  EXPECT_EQ(writing.front().fraction, 0.0F);
  EXPECT_FLOAT_EQ(writing[4].fraction, static_cast<float>(4 * kBlock) / static_cast<float>(image.size()));
  EXPECT_FLOAT_EQ(writing.back().fraction, 1.0F);
  EXPECT_EQ(reports.back(), InstallProgress::finalizing());
}

TEST_F(InstallImage, AtMostTheDevicesWindowOfBlocksAwaitTheirReplies) {
  // The device never answers block 0: what it sees is what was sent before the first reply
  // was awaited, and nothing more.
  struct Case {
    std::uint8_t window;
    std::size_t sent;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{8, 8}}) {
    SCOPED_TRACE(static_cast<int>(c.window));
    device->with_state<sim::DeviceRequests>([&](sim::DeviceRequests& d) {
      d = sim::DeviceRequests();
      d.update.window = c.window;
      d.refuse_block(0, sim::ScriptedAnswer::no_reply());
    });
    transport->timeout = 100ms;
    const auto before = blocks_seen().size();
    auto done = install(publish("fw/window.bin", firmware_image(10 * kBlock)));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "No response from the device within 100ms");
    EXPECT_EQ(blocks_seen().size() - before, c.sent);
  }
}

TEST_F(InstallImage, ARefusedBlockEndsTheInstallWithTheDevicesReasonAndNoFinalise) {
  // Block 2 refused while blocks 3 to 5 are in flight.
  model([](sim::DeviceRequests& d) {
    d.update.window = 4;
    d.refuse_block(2 * kBlock, sim::ScriptedAnswer::refuse(sim::status::UPDATE_IMAGE_INVALID));
  });
  const Bytes image = firmware_image(10 * kBlock);
  auto done = install(publish("fw/refused.bin", image));
  ASSERT_FALSE(done);
  auto* write = std::get_if<InstallError::Write>(&done.error().value);
  ASSERT_NE(write, nullptr) << done.error().log_form();
  EXPECT_EQ(write->offset, 2 * kBlock);
  EXPECT_EQ(sent(codes::FINALISE_UPDATE), 0u);
  // Written stops at the two acknowledged blocks.
  auto writing = sink.of(InstallStage::Write);
  EXPECT_FLOAT_EQ(writing.back().fraction, static_cast<float>(2 * kBlock) / static_cast<float>(image.size()));
  auto logged = capture->with_message("The device refused the update: " + done.error().message());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(platform::log::value_text(*logged[0].field("offset")), std::to_string(2 * kBlock));
  EXPECT_EQ(platform::log::value_text(*logged[0].field("size")), std::to_string(kBlock));
}

TEST_F(InstallImage, TheFlagsOfPrepareUpdateFollowTheImagesAuthentication) {
  std::array<std::uint8_t, 32> hmac{};
  for (std::size_t i = 0; i < hmac.size(); ++i) hmac[i] = static_cast<std::uint8_t>(0xA0 + i);
  struct Case {
    ImageAuth auth;
    std::uint8_t flags;
    std::array<std::uint8_t, 32> code;
  };
  const Case cases[] = {
      {ImageAuth{ImageAuth::Hmac{hmac, false}}, 0, hmac},
      {ImageAuth{ImageAuth::Hmac{hmac, true}}, 1, hmac},
      {ImageAuth::none(), 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    auto done = install(publish("fw/auth.bin", firmware_image(100), c.auth));
    ASSERT_TRUE(done) << done.error().log_form();
    EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.update.flags; }), c.flags);
    EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.update.auth_code; }), c.code);
  }
}

struct DownloadCase {
  const char* name;
  testkit::Fault fault;
  std::optional<std::string> sha256;  // replaces the published digest when set
  std::string message;                // empty: the install succeeds
};

TEST_F(InstallImage, DownloadFaultsEndTheInstallBeforeTheDeviceHearsOfIt) {
  const Bytes image = firmware_image(3 * kBlock);
  const std::string digest = marrowby_vi_releases::sha256_hex(image);
  std::string upper = digest;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  server.set_huge_length(65ull << 20);
  const DownloadCase cases[] = {
      {"404", testkit::Fault::NotFound, {}, "The server answered with status 404"},
      {"500", testkit::Fault::ServerError, {}, "The server answered with status 500"},
      {"wrong digest", testkit::Fault::WrongDigest, {}, "The downloaded firmware is corrupt (SHA-256 mismatch)"},
      {"digest of the wrong length", testkit::Fault::None, digest.substr(1), "The downloaded firmware is corrupt (SHA-256 mismatch)"},
      {"above the cap", testkit::Fault::HugeLength, {}, "The download is larger than 67108864 bytes"},
      {"upper-case digest", testkit::Fault::None, upper, ""},
      {"no digest", testkit::Fault::WrongDigest, std::string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepares = sent(codes::PREPARE_UPDATE);
    auto record = publish("fw/fault.bin", image);
    server.fault("fw/fault.bin", c.fault);
    if (c.sha256) record.sha256 = c.sha256->empty() ? std::nullopt : c.sha256;
    auto done = install(record);
    if (c.message.empty()) {
      EXPECT_TRUE(done) << done.error().log_form();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_TRUE(std::holds_alternative<InstallError::Download>(done.error().value)) << done.error().log_form();
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_EQ(sent(codes::PREPARE_UPDATE), prepares);
  }
}

TEST_F(InstallImage, ADownloadCutShortFailsAndReachesNoDevice) {
  auto record = publish("fw/cut.bin", firmware_image(20 * kBlock));
  server.fault("fw/cut.bin", testkit::Fault::CutShort);
  auto done = install(record);
  ASSERT_FALSE(done);
  EXPECT_TRUE(std::holds_alternative<InstallError::Download>(done.error().value)) << done.error().log_form();
  EXPECT_EQ(sent(codes::PREPARE_UPDATE), 0u);
}

TEST_F(InstallImage, AnAddressThatIsNotHttpsIsRefusedBeforeAnythingIsSent) {
  ImageRecord record{"http://127.0.0.1:" + std::to_string(server.port()) + "/fw/plain.bin", std::nullopt, {}};
  auto done = install(record);
  ASSERT_FALSE(done);
  EXPECT_EQ(std::get<platform::http::HttpError>(std::get<InstallError::Download>(done.error().value).cause.value).kind,
            platform::http::HttpError::Kind::InvalidUrl);
  EXPECT_EQ(server.received().size(), 0u);
  EXPECT_EQ(sent(codes::PREPARE_UPDATE), 0u);
}

TEST_F(InstallImage, WithoutAnAnnouncedLengthNoDownloadProgressIsReported) {
  auto record = publish("fw/chunked.bin", firmware_image(5 * kBlock));
  server.fault("fw/chunked.bin", testkit::Fault::Chunked);
  auto done = install(record);
  ASSERT_TRUE(done) << done.error().log_form();
  EXPECT_TRUE(sink.of(InstallStage::Download).empty());
  EXPECT_EQ(sink.reports().front(), InstallProgress::writing(0.0F));
}

TEST_F(InstallImage, ADownloadArrivingInPiecesReportsItsFractionPerPiece) {
  const Bytes image = firmware_image(64 * 4096);
  auto record = publish("fw/slow.bin", image);
  server.fault("fw/slow.bin", testkit::Fault::Trickle);
  auto done = install(record);
  ASSERT_TRUE(done) << done.error().log_form();
  auto downloading = sink.of(InstallStage::Download);
  EXPECT_GE(downloading.size(), 4u);
  EXPECT_LT(downloading.front().fraction, 0.5F);
  EXPECT_FLOAT_EQ(downloading.back().fraction, 1.0F);
  EXPECT_EQ(model([](sim::DeviceRequests& d) { return d.update.finalised; }), image);
}

TEST_F(InstallImage, ALinkLostDuringTheWritesEndsTheInstallWithTheTransportsText) {
  // The device drops the link as block 1 arrives.
  model([](sim::DeviceRequests& d) { d.update.window = 1; });
  device->on(codes::WRITE_UPDATE_BLOCK, [](sim::SimulatedVehicleInterface& d, const sim::Request& r) {
    if (le32_at(r.body, 0) == kBlock) {
      d.drop_link();
      return sim::Reply::none();
    }
    return sim::Reply::payload(sim::reply(0));
  });
  auto done = install(publish("fw/unplug.bin", firmware_image(4 * kBlock)));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "The connection to the device closed");
  EXPECT_EQ(sent(codes::FINALISE_UPDATE), 0u);
}

}  // namespace
}  // namespace updater_test
