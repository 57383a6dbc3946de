// The release catalogue against a real HTTPS server on loopback.
#include "marrowby_vi_releases/bucket.hpp"
#include "marrowby_vi_releases/check.hpp"
#include "marrowby_vi_releases/digest.hpp"
#include "marrowby_vi_releases/factory.hpp"
#include "marrowby_vi_releases/records.hpp"
#include "marrowby_vi_releases/release_bucket_url.hpp"

#include "fake_bucket.hpp"
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/https_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace marrowby_vi_releases;
using platform::runtime::Runtime;
using platform::runtime::testing::block_on;
using factory::RecoveryFirmwareState;
using test::manifest;

// Gives each test its own certificate authority, HTTPS server, runtime and client. The server is
// built from ca, so ca has to be declared before it. Members are destroyed in reverse, which lets
// go of the client before the runtime.
class BucketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt = std::move(*Runtime::start({.io_threads = 2, .blocking_threads = 1}));
    platform::http::ClientConfig config;
    // The test authority must be in the config before the client is created; without it the client
    // would reject the server's certificate.
    config.extra_ca_file = ca.ca_file().string();
    http = platform::http::Client::create(config);
  }
  // Runs the coroutine to its end on the runtime, so tests can treat a fetch as a plain call.
  BucketFetchResult fetch(const std::string& url) { return block_on(*rt, fetch_bucket_object(url, http)); }

  testkit::TestCa ca;
  testkit::HttpsServer server{ca};
  std::unique_ptr<Runtime> rt;
  std::shared_ptr<platform::http::Client> http;
};

// Flattens the three outcomes into one text so a table can compare them. The error is handled
// first because *r needs a value, and the "bytes:" prefix keeps an empty body apart from NotThere.
std::string describe(const BucketFetchResult& r) {
  if (!r) return r.error().log_form();
  if (std::holds_alternative<NotThere>(*r)) return "NotThere";
  const auto& b = std::get<Bytes>(*r);
  return "bytes:" + std::string(b.begin(), b.end());
}

TEST_F(BucketTest, FetchBucketObjectTellsNotThereFromFailures) {
  server.put("ok.json", "{}");
  server.put("empty.json", "");
  // Forbidden and NotFound both read as NotThere, while 401 stays a failure: the line runs between
  // single statuses, not through the whole 4xx range.
  server.fault("forbidden", testkit::Fault::Forbidden);
  server.fault("gone", testkit::Fault::NotFound);
  server.fault("broken", testkit::Fault::ServerError);
  server.answer_status("unauthorized", 401);
  server.answer_status("teapot", 418);
  // The body is put first and then cut, so the server has 5000 bytes to break off from.
  server.put("cut", std::string(5000, 'x'));
  server.fault("cut", testkit::Fault::CutShort);
  for (auto [path, outcome] : std::vector<std::pair<std::string, std::string>>{
           {"ok.json", "bytes:{}"},
           {"empty.json", "bytes:"},  // zero bytes, not NotThere
           {"forbidden", "NotThere"},
           {"gone", "NotThere"},
           {"never-put", "NotThere"},
           {"broken", "Status(500)"},
           {"unauthorized", "Status(401)"},
           {"teapot", "Status(418)"},
       }) {
    EXPECT_EQ(describe(fetch(server.url(path))), outcome) << path;
  }
  // A body that stops early must be a Receive error; handing over the shorter bytes would pass a
  // damaged document on to the readers.
  auto cut = fetch(server.url("cut"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpError::Kind::Receive);
}

// Bucket documents are a few hundred bytes: anything past 1 MiB is refused as it arrives,
// announced or chunked, long before the 64 MiB image cap.
TEST_F(BucketTest, DocumentsAreCappedAtOneMebibyte) {
  // Builds valid JSON of exactly the given size. The head is 53 characters and the tail 2, so a
  // size of 1000 gets 945 filler characters. The size must be at least 55, or the unsigned
  // subtraction wraps.
  auto body_of = [](std::size_t size) {
    const std::string head = R"({"schemaVersion":1,"version":"1.0.0","releaseNotes":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  // The cap is inclusive: exactly the limit passes and one byte more is refused.
  server.put("at-cap.json", body_of(MAX_BUCKET_DOCUMENT_BYTES));
  server.put("over-cap.json", body_of(MAX_BUCKET_DOCUMENT_BYTES + 1));
  server.put("huge.json", body_of(64u << 20));
  server.put("huge-chunked.json", body_of(64u << 20));
  // A chunked response announces no length up front, so this case can only be caught by counting
  // bytes as they arrive.
  server.fault("huge-chunked.json", testkit::Fault::Chunked);

  auto at_cap = fetch(server.url("at-cap.json"));
  ASSERT_TRUE(at_cap) << at_cap.error().log_form();
  EXPECT_EQ(std::get<Bytes>(*at_cap).size(), MAX_BUCKET_DOCUMENT_BYTES);
  for (std::string path : {"over-cap.json", "huge.json", "huge-chunked.json"}) {
    auto r = fetch(server.url(path));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, HttpError::Kind::TooLarge) << path;
    // The error carries the limit that was applied, which shows that the document cap was used and
    // not the larger image cap.
    EXPECT_EQ(r.error().limit, MAX_BUCKET_DOCUMENT_BYTES) << path;
  }
}

TEST_F(BucketTest, AnAddressThatIsNoUrlSendsNothing) {
  // The first has no scheme and the second no host. The third is well formed but plain http, and
  // is refused in the same way.
  for (std::string bad : {"plain words with blanks", "https://", "http://127.0.0.1:1/x"}) {
    auto r = fetch(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, HttpError::Kind::InvalidUrl) << bad;
  }
  EXPECT_TRUE(server.received().empty());
}

TEST_F(BucketTest, TheBuiltInBaseIsAnHttpsOrigin) {
  EXPECT_TRUE(RELEASE_BUCKET_URL.starts_with("https://"));
  // bucket_url puts the slash between base and path itself, so a base ending in one would give a
  // double slash.
  EXPECT_FALSE(RELEASE_BUCKET_URL.ends_with("/"));
  EXPECT_EQ(bucket_url("https://h", "marrowby-vi/manifest.json"), "https://h/marrowby-vi/manifest.json");
}

TEST_F(BucketTest, FirmwareCheckStartsAtTheChannelsManifest) {
  const std::string beta = "marrowby-vi/beta/manifest.json";
  // 3.0.0 requires 2.0.0 and the device has 1.0.0, so the planner must follow the bridge. The
  // bridge manifest has no requirement of its own, which ends the chain with two steps in the
  // plan.
  server.put(beta, manifest("3.0.0", "2.0.0", server.url("bridges/2.json")));
  server.put("bridges/2.json", manifest("2.0.0"));
  update::DeviceFirmware device{"1.0.0", 1, 1, false};
  auto r = block_on(*rt, update::check_firmware_releases(http, server.base_url(), 1, device));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(std::holds_alternative<update::Available>(*r));
  EXPECT_EQ(std::get<update::Available>(*r).plan.size(), 2u);
  auto got = server.received();
  // Two requests for two manifests, channel first and bridge second: planning reads manifests and
  // downloads no image.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, beta);
  EXPECT_EQ(got[1].path, "bridges/2.json");
  // Channel 0 has no folder of its own, while the others add one.
  EXPECT_EQ(update::channel_manifest_path(0), "marrowby-vi/manifest.json");
  EXPECT_EQ(update::channel_manifest_path(2), "marrowby-vi/nightly/manifest.json");
}

TEST_F(BucketTest, FirmwareCheckFailures) {
  update::DeviceFirmware device{"1.0.0", 1, 1, false};
  // Forbidden becomes NotThere in the fetch, so the user reads that nothing is published rather
  // than a server status.
  server.fault("marrowby-vi/manifest.json", testkit::Fault::Forbidden);
  auto forbidden = block_on(*rt, update::check_firmware_releases(http, server.base_url(), 0, device));
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().message(), "Nothing has been published on this channel yet");

  server.fault("marrowby-vi/manifest.json", testkit::Fault::ServerError);
  auto broken = block_on(*rt, update::check_firmware_releases(http, server.base_url(), 0, device));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, update::PlanError::Kind::Fetch);
  // The error names the address that failed, which matters once bridges are involved and several
  // manifests are read.
  EXPECT_EQ(broken.error().url, server.url("marrowby-vi/manifest.json"));
  EXPECT_EQ(broken.error().message(), "The server answered with status 500");

  // A bridge that leaves https is refused by the client, before anything is sent.
  server.fault("marrowby-vi/manifest.json", testkit::Fault::None);
  server.put("marrowby-vi/manifest.json",
             manifest("3.0.0", "2.0.0", "http://127.0.0.1:" + std::to_string(server.port()) + "/bridges/2.json"));
  // The bridge exists under the same path on the HTTPS server, so the zero hits below also show
  // that the client didn't switch the address to https by itself.
  server.put("bridges/2.json", manifest("2.0.0"));
  auto plain = block_on(*rt, update::check_firmware_releases(http, server.base_url(), 0, device));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, update::PlanError::Kind::Fetch);
  EXPECT_EQ(plain.error().fetch.kind, HttpError::Kind::InvalidUrl);
  EXPECT_EQ(server.hits("bridges/2.json"), 0);
}

// Serves both as the key for setting up the server and as the path whose hits are counted.
const char* FACTORY = "marrowby-vi/factory/manifest.json";
// Doubled braces are literal braces to fmt. The defaults describe a manifest that fits hardware 1
// and is readable, so a row changes just the part it is about.
std::string factory_manifest(std::string version, int hw = 1, int schema = 1) {
  return fmt::format(R"({{"schemaVersion":{},"version":"{}","hardwareRevision":{},"image":{{"href":"https://h/r.bin","sha256":"ab"}}}})",
                     schema, version, hw);
}

TEST_F(BucketTest, RecoveryLookUp) {
  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // none: not published
    RecoveryFirmwareState state;
    std::uint8_t hw;
    // The version offered, "none", or the whole error message.
    std::string outcome;
    int requests;
  };
  // A state of unknown or running ends the look-up before any request. Otherwise one request is
  // made, and a version is offered when the hardware matches, the schema is known and the version
  // is strictly newer than the installed one; with recovery missing, even 0.1.0 qualifies. An
  // absent manifest or a newer schema gives "none" rather than an error, but a malformed one is an
  // error that names its address. Column 19 in the last row is the closing brace, where the
  // missing field is noticed.
  for (const auto& c : std::vector<Case>{
           {"unknown state: nothing fetched", factory_manifest("1.3.0"), RecoveryFirmwareState::unknown(), 1, "none", 0},
           {"running recovery: nothing fetched", factory_manifest("1.3.0"), RecoveryFirmwareState::running(), 1, "none", 0},
           {"missing: any version is an update", factory_manifest("0.1.0"), RecoveryFirmwareState::missing(), 1, "0.1.0", 1},
           {"the same version", factory_manifest("1.2.0"), RecoveryFirmwareState::installed("1.2.0"), 1, "none", 1},
           {"a newer version", factory_manifest("1.3.0"), RecoveryFirmwareState::installed("1.2.0"), 1, "1.3.0", 1},
           {"an older version", factory_manifest("1.1.0"), RecoveryFirmwareState::installed("1.2.0"), 1, "none", 1},
           {"other hardware", factory_manifest("1.3.0", 2), RecoveryFirmwareState::missing(), 1, "none", 1},
           {"newer schema", factory_manifest("1.3.0", 1, 2), RecoveryFirmwareState::missing(), 1, "none", 1},
           {"not published", std::nullopt, RecoveryFirmwareState::missing(), 1, "none", 1},
           {"no schemaVersion", std::string(R"({"version":"1.3.0"})"), RecoveryFirmwareState::missing(), 1,
            server.url(FACTORY) + ": The manifest is not in the expected format: missing field `schemaVersion` at line 1 column 19", 1},
       }) {
    // Hits are counted per row, so requests from earlier rows must be dropped first.
    server.clear_received();
    if (c.manifest) {
      // Lifts the NotFound left by an unpublished row; the last row comes straight after one and
      // would otherwise find nothing.
      server.fault(FACTORY, testkit::Fault::None);
      server.put(FACTORY, *c.manifest);
    } else {
      server.fault(FACTORY, testkit::Fault::NotFound);
    }
    auto r = block_on(*rt, factory::parse_release_manifest(http, server.base_url(), c.state, c.hw));
    // Error, found and nothing found fold into one text; the outer check must come first because
    // *r needs a value.
    std::string outcome = !r ? r.error().message() : *r ? (*r)->version : "none";
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(server.hits(FACTORY), c.requests) << c.name;
  }
}

TEST_F(BucketTest, RecoveryCheckLogsAFailureAndGivesNone) {
  // The capture has to be in place before the check runs, or the warning is missed.
  platform::log::testing::ScopedCapture cap;
  server.fault(FACTORY, testkit::Fault::ServerError);
  auto r = block_on(*rt, factory::check_recovery_firmware_releases(http, server.base_url(), RecoveryFirmwareState::missing(), 1));
  // The caller gets none both on failure and when there is no update; the log is what tells them
  // apart.
  EXPECT_FALSE(r);
  auto warn = cap->first("Could not check for recovery firmware updates");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->level, platform::log::Level::Warn);
  EXPECT_EQ(warn->target, "marrowby_vi_gui::release");
  EXPECT_EQ(platform::log::testing::text_field(*warn, "error"), "The server answered with status 500");

  server.fault(FACTORY, testkit::Fault::None);
  server.put(FACTORY, factory_manifest("2.0.0"));
  auto found = block_on(*rt, factory::check_recovery_firmware_releases(http, server.base_url(), RecoveryFirmwareState::installed("1.0.0"), 1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->image, (Download{"https://h/r.bin", "ab"}));
  // Still one warning, so the successful check added none.
  EXPECT_EQ(cap->count("Could not check for recovery firmware updates"), 1u);
}

TEST_F(BucketTest, FetchReleaseRecord) {
  const std::string app = std::string(APP_RELEASE_PATH);
  // Fetches afresh on each call, so every step below sees what the server holds at that moment.
  auto run = [&] {
    return block_on(*rt, fetch_release_record(http, server.url(app), read_app_release));
  };
  // Nothing has been put yet. That is a success holding an empty optional, so there are two layers
  // to check: the fetch, then the record.
  auto nothing = run();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  // Each download is written as an array of address and digest, and the reader fills the fields by
  // position.
  server.put(app, R"({"schemaVersion":1,"version":"0.6.0","downloads":{"macos":["m","1"],"windows-x64":["w","2"],
                      "windows-x64-msi":["i","3"],"linux-x64":["l","4"]}})");
  auto record = run();
  ASSERT_TRUE(record) << record.error().message();
  ASSERT_TRUE(*record);
  EXPECT_EQ((*record)->version, "0.6.0");
  EXPECT_EQ((*record)->downloads.linux_x64.href, "l");

  // A newer schema is a Read error here, while the recovery look-up above quietly gives none for
  // it.
  server.put(app, R"({"schemaVersion":2})");
  auto newer = run();
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().kind, RecordFetchError::Kind::Read);
  EXPECT_EQ(newer.error().message(), "The manifest needs a newer version of the Marrowby Vehicle Interface app");

  server.fault(app, testkit::Fault::ServerError);
  auto broken = run();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, RecordFetchError::Kind::Fetch);
  EXPECT_EQ(broken.error().message(), "The server answered with status 500");
  // The log form nests the cause inside the kind, where message() shows just the text meant for
  // users.
  EXPECT_EQ(broken.error().log_form(), "Fetch(Status(500))");

  server.fault(app, testkit::Fault::None);
  server.put(std::string(DRIVER_RELEASE_PATH), R"({"schemaVersion":1,"version":"2.0.0","installer":["https://h/s.msi","ab"]})");
  // The reader passed in decides the record type; the fetch itself is the same for app and driver.
  auto driver = block_on(*rt, fetch_release_record(http, server.url(DRIVER_RELEASE_PATH), read_driver_release));
  ASSERT_TRUE(driver && *driver);
  EXPECT_EQ((*driver)->installer.href, "https://h/s.msi");
}

TEST_F(BucketTest, AWrongDigestIsCaughtOnTheDownloadedBytes) {
  // 100,000 bytes stay under the document cap, which applies here because the image goes through
  // the same fetch.
  std::string image(100'000, '\x5a');
  const Bytes bytes(image.begin(), image.end());
  update::ImageRecord record{server.url("images/1.bin"), sha256_hex(bytes), {}};
  server.put("images/1.bin", image, "application/octet-stream");
  auto good = fetch(record.href);
  ASSERT_TRUE(good);
  EXPECT_FALSE(update::sha256_differs(record, std::get<Bytes>(*good)));
  server.fault("images/1.bin", testkit::Fault::WrongDigest);
  auto bad = fetch(record.href);
  // The fetch must succeed even with altered content: the transfer itself is in order, and
  // comparing the digest is what exposes the change.
  ASSERT_TRUE(bad);
  EXPECT_TRUE(update::sha256_differs(record, std::get<Bytes>(*bad)));
}

}  // namespace
