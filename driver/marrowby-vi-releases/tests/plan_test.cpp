/*
 * Runs plan_update against a fake bucket that maps URLs to manifests, and checks both what it
 * decides and which URLs it asks for. The walk starts at the manifest at M and follows each
 * release's requirement to an older bridge release until the device can take one directly.
 * describe() flattens the result, success or error, into one line of text that a table row can
 * state. Plans come out in installation order, oldest first, which is the reverse of the order in
 * which the manifests were fetched. Further tests fix the wording of errors and refusal reasons,
 * and check that a plan carries complete release data.
 */
#include "marrowby_vi_releases/plan.hpp"

#include "fake_bucket.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace {

using namespace marrowby_vi_releases::update;
using test::FakeBucket;
using test::manifest;
using platform::runtime::Runtime;

const std::string M = "https://releases.test/marrowby-vi/manifest.json";
std::string at(const std::string& name) { return "https://releases.test/m/" + name + ".json"; }

// The error is handled first because the result may only be dereferenced when it holds a value.
// The last line assumes Unavailable is the one alternative left: std::get would throw for a
// further one, so a new outcome needs its own branch here.
std::string describe(const tl::expected<UpdateCheck, PlanError>& r) {
  if (!r) return "Error: " + r.error().message();
  if (auto* a = std::get_if<Available>(&*r)) {
    std::vector<std::string> versions;
    for (const auto& rel : a->plan) versions.push_back(rel.version);
    return fmt::format("Available [{}]", fmt::join(versions, ", "));
  }
  // A missing latest prints as "-". The rows expect that when the device runs exactly the target,
  // and the target's version when the device is ahead of it: 3.1.0 against 3.0.0 gives
  // UpToDate(3.0.0).
  if (auto* u = std::get_if<UpToDate>(&*r)) return fmt::format("UpToDate({})", u->latest.value_or("-"));
  return fmt::format("Unavailable({})", reason_name(std::get<Unavailable>(*r).reason));
}

// The defaults describe a device that the default manifests accept, so a row passes only what it
// varies. An empty hw stands for a revision that could not be read.
DeviceFirmware device(std::string version, std::optional<std::uint8_t> hw = 1, std::uint16_t proto = 1, bool recovery = false) {
  return DeviceFirmware{std::move(version), hw, proto, recovery};
}

struct Case {
  const char* name;
  std::vector<std::pair<std::string, test::Answer>> bucket;
  DeviceFirmware device;
  std::string outcome;
  // Compared in order and in full, including requests that fail or repeat: the missing bridge row
  // still lists at("2"), and the loop row lists M twice.
  std::vector<std::string> fetched;
};

class Planning : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { rt = std::move(*Runtime::start({.io_threads = 2, .blocking_threads = 1})); }
  static void TearDownTestSuite() { rt.reset(); }
  // Shared by the tests of one instantiation. GoogleTest treats Chains and Refusals as separate
  // suites, so the runtime is started and released once for each of them.
  static std::unique_ptr<Runtime> rt;
};
std::unique_ptr<Runtime> Planning::rt;

TEST_P(Planning, PlansAsExpected) {
  const Case& c = GetParam();
  FakeBucket bucket;
  for (const auto& [url, answer] : c.bucket) bucket.put(url, answer);
  // block_on returns only when the plan is finished, so the fetch list read below is complete and
  // the bucket outlives the work that uses it.
  auto result = platform::runtime::testing::block_on(*rt, plan_update(M, c.device, bucket.fetch()));
  EXPECT_EQ(describe(result), c.outcome) << c.name;
  EXPECT_EQ(bucket.fetched(), c.fetched) << c.name;
}

// The three-step chain: 3.0.0 needs 2.0.0 (bridge), which needs 1.0.0 (bridge).
std::vector<std::pair<std::string, test::Answer>> chain() {
  return {{M, manifest("3.0.0", "2.0.0", at("2"))},
          {at("2"), manifest("2.0.0", "1.0.0", at("1"))},
          {at("1"), manifest("1.0.0")}};
}

// Overrides answers by URL and appends those whose URL is new. The base is taken by value, so the
// caller's list stays as it was. For example, with(chain(), Entry{at("2"), ...}) keeps M and
// at("1") and swaps only the middle answer. The braced pack needs at least one extra entry, and
// all of them must have the same type.
template <class... T>
std::vector<std::pair<std::string, test::Answer>> with(std::vector<std::pair<std::string, test::Answer>> base, T... more) {
  for (auto& m : {more...}) {
    bool replaced = false;
    for (auto& b : base) {
      if (b.first == m.first) {
        b.second = m.second;
        replaced = true;
      }
    }
    if (!replaced) base.push_back(m);
  }
  return base;
}
using Entry = std::pair<std::string, test::Answer>;

// A chain of n releases, version k.0.0 requiring (k-1).0.0 through the manifest of k-1.
std::vector<Entry> long_chain(int n) {
  std::vector<Entry> out;
  // Only the newest release is published at M; the others get their own URL. For n = 3, M holds
  // 3.0.0 requiring 2.0.0 at at("2"), which requires 1.0.0 at at("1"), which requires nothing and
  // so ends the walk.
  for (int k = n; k >= 1; --k) {
    std::string url = k == n ? M : at(std::to_string(k));
    std::string version = fmt::format("{}.0.0", k);
    if (k > 1) {
      out.emplace_back(url, manifest(version, fmt::format("{}.0.0", k - 1), at(std::to_string(k - 1))));
    } else {
      out.emplace_back(url, manifest(version));
    }
  }
  return out;
}

// A device older than the requirement makes the walk fetch the bridge; one that meets it ends the
// walk. With 1.5.0, M requires 2.0.0, so at("2") is read; that requires 1.0.0, which is met, so
// at("1") is not. The limit is five releases: with six, the manifests of 6.0.0 down to 2.0.0 are
// read, 2.0.0 still needs 1.0.0, and the plan fails before a sixth fetch. A device in recovery is
// offered the target even at the same version.
INSTANTIATE_TEST_SUITE_P(
    Chains, Planning,
    ::testing::Values(
        Case{"0.9.0 takes all three", chain(), device("0.9.0"), "Available [1.0.0, 2.0.0, 3.0.0]", {M, at("2"), at("1")}},
        Case{"1.0.0 meets the bridge's requirement", chain(), device("1.0.0"), "Available [2.0.0, 3.0.0]", {M, at("2")}},
        Case{"1.5.0 likewise", chain(), device("1.5.0"), "Available [2.0.0, 3.0.0]", {M, at("2")}},
        Case{"2.1.0 takes the target directly", chain(), device("2.1.0"), "Available [3.0.0]", {M}},
        Case{"on the target", chain(), device("3.0.0"), "UpToDate(-)", {M}},
        Case{"newer than the target", chain(), device("3.1.0"), "UpToDate(3.0.0)", {M}},
        Case{"an incomparable device version is offered the chain", chain(), device("nightly-7"),
             "Available [1.0.0, 2.0.0, 3.0.0]", {M, at("2"), at("1")}},
        Case{"running recovery on the newest version", {{M, manifest("3.0.0")}}, device("3.0.0", 1, 1, true),
             "Available [3.0.0]", {M}},
        Case{"a bridge release without requirement",
             {{M, manifest("3.0.0", "2.0.0", at("2"))}, {at("2"), manifest("2.0.0")}}, device("1.5.0"),
             "Available [2.0.0, 3.0.0]", {M, at("2")}},
        Case{"the bridge is not fetched when the device meets the requirement",
             {{M, manifest("3.0.0", "2.0.0", at("2"))}, {at("2"), manifest("2.0.0")}}, device("2.0.0"),
             "Available [3.0.0]", {M}},
        Case{"a requirement that is no semantic version is never met",
             {{M, manifest("6.0.0", "2.0", at("2"))}, {at("2"), manifest("5.5.0")}}, device("5.0.0"),
             "Available [5.5.0, 6.0.0]", {M, at("2")}},
        Case{"exactly five steps", long_chain(5), device("0.1.0"), "Available [1.0.0, 2.0.0, 3.0.0, 4.0.0, 5.0.0]",
             {M, at("4"), at("3"), at("2"), at("1")}},
        Case{"a sixth step is never fetched", long_chain(6), device("0.1.0"),
             "Error: Getting this device to the release takes more than 5 updates", {M, at("5"), at("4"), at("3"), at("2")}},
        Case{"schema 1 and 2 manifests plan the same",
             {{M, manifest("3.0.0", "2.0.0", at("2"), 1, 1, 2)}, {at("2"), manifest("2.0.0", "", "", 1, 1, 1)}},
             device("1.0.0"), "Available [2.0.0, 3.0.0]", {M, at("2")}}));

// The fetch lists show where each check stops the walk. Device checks come before any request,
// protocol before hardware: protocol 2 with unknown hardware gives FirmwareTooNew and an empty
// list. An absent manifest means "not published" at M but "missing bridge" further on. Loops are
// recognised by version after the manifest is read, hence the second fetch of M. Schema 3 is still
// parsed, so its missing version is reported at column 19, the closing brace, while schema 4 asks
// for a newer app.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Planning,
    ::testing::Values(
        Case{"nothing published", {}, device("1.0.0"), "Error: Nothing has been published on this channel yet", {M}},
        Case{"a missing bridge", {{M, manifest("3.0.0", "2.0.0", at("2"))}}, device("1.0.0"),
             "Error: A release this update goes through is missing: https://releases.test/m/2.json", {M, at("2")}},
        Case{"a fetch failure at a bridge", with(chain(), Entry{at("2"), marrowby_vi_releases::HttpError::status_error(500)}),
             device("1.0.0"), "Error: The server answered with status 500", {M, at("2")}},
        Case{"a manifest that does not read", with(chain(), Entry{at("2"), std::string(R"({"schemaVersion":3})")}),
             device("1.0.0"),
             "Error: https://releases.test/m/2.json: The manifest is not in the expected format: missing field `version` at "
             "line 1 column 19",
             {M, at("2")}},
        Case{"a loop back to the target",
             {{M, manifest("3.0.0", "2.0.0", at("2"))}, {at("2"), manifest("2.0.0", "1.0.0", M)}}, device("0.9.0"),
             "Error: Following bridges reaches 3.0.0 twice", {M, at("2"), M}},
        Case{"a stale bridge", {{M, manifest("3.0.0", "2.0.0", at("2"))}, {at("2"), manifest("1.0.0")}}, device("1.5.0"),
             "Error: The bridge 1.0.0 is not newer than the device's firmware", {M, at("2")}},
        Case{"a bridge for other hardware", with(chain(), Entry{at("2"), manifest("2.0.0", "", "", 2)}), device("1.0.0"),
             "Unavailable(NotForHardware)", {M, at("2")}},
        Case{"a target for other hardware", chain(), device("1.0.0", 2), "Unavailable(NotForHardware)", {M}},
        Case{"a bridge with a newer schema", with(chain(), Entry{at("2"), std::string(R"({"schemaVersion":4})")}),
             device("1.0.0"), "Unavailable(NeedsNewerApp)", {M, at("2")}},
        Case{"a release that needs a newer app (protocol 2)", with(chain(), Entry{M, manifest("3.0.0", "", "", 1, 2)}),
             device("1.0.0"), "Unavailable(NeedsNewerApp)", {M}},
        Case{"the protocol check comes before the loop check",
             {{M, manifest("3.0.0", "2.0.0", at("2"))}, {at("2"), manifest("3.0.0", "", "", 1, 2)}}, device("1.0.0"),
             "Unavailable(NeedsNewerApp)", {M, at("2")}},
        Case{"a device too new for the app, before anything is fetched", chain(), device("1.0.0", std::nullopt, 2),
             "Unavailable(FirmwareTooNew)", {}},
        Case{"a device whose hardware is unknown", chain(), device("1.0.0", std::nullopt), "Unavailable(HardwareUnknown)", {}}));

// Each error has two forms that carry different detail. A failed fetch leaves the URL out of its
// message and keeps it in the log form, whereas a bad manifest names the URL in both.
TEST(PlanErrors, TextsAndLogForms) {
  struct Row {
    PlanError e;
    const char* message;
    const char* log;
  };
  for (const auto& r : std::vector<Row>{
           {PlanError::fetch_failed("https://h/m.json", marrowby_vi_releases::HttpError::status_error(500)),
            "The server answered with status 500", R"(Fetch { url: "https://h/m.json", source: Status(500) })"},
           {PlanError::not_published(), "Nothing has been published on this channel yet", "NotPublished"},
           {PlanError::missing_bridge("https://h/b.json"), "A release this update goes through is missing: https://h/b.json",
            R"(MissingBridge("https://h/b.json"))"},
           {PlanError::bad_manifest("https://h/m.json", ManifestError::wrong_hmac_length(31)),
            "https://h/m.json: The manifest's HMAC is 31 bytes rather than 32",
            R"(Manifest { url: "https://h/m.json", source: HmacLength(31) })"},
           {PlanError::loop("1.0.0"), "Following bridges reaches 1.0.0 twice", R"(Loop("1.0.0"))"},
           {PlanError::too_many_steps(), "Getting this device to the release takes more than 5 updates", "TooManySteps"},
           {PlanError::stale_bridge("1.0.0"), "The bridge 1.0.0 is not newer than the device's firmware",
            R"(StaleBridge("1.0.0"))"},
       }) {
    EXPECT_EQ(r.e.message(), r.message);
    EXPECT_EQ(r.e.log_form(), r.log);
  }
}

// The two texts differ where the view names the app or adds advice; for NotForHardware they are
// identical.
TEST(PlanErrors, UnavailableReasonTexts) {
  using R = UnavailableReason;
  EXPECT_EQ(reason_text(R::FirmwareTooNew), "This device's firmware is newer than this app supports. Update the app.");
  EXPECT_EQ(reason_view_text(R::FirmwareTooNew),
            "This device's firmware is newer than this app supports. Update the Marrowby Vehicle Interface app.");
  EXPECT_EQ(reason_text(R::NeedsNewerApp), "This release needs a newer version of this app.");
  EXPECT_EQ(reason_view_text(R::NeedsNewerApp), "This release needs a newer version of the Marrowby Vehicle Interface app.");
  EXPECT_EQ(reason_text(R::NotForHardware), "This release is not for this device's hardware.");
  EXPECT_EQ(reason_view_text(R::NotForHardware), "This release is not for this device's hardware.");
  EXPECT_EQ(reason_text(R::HardwareUnknown), "This device's hardware revision could not be read.");
  EXPECT_EQ(reason_view_text(R::HardwareUnknown),
            "This device's hardware revision could not be read. Reconnect it and try again.");
  // Fixes the numeric value as well, so inserting or reordering enumerators ahead of this one
  // fails here.
  EXPECT_EQ(static_cast<int>(R::HardwareUnknown), 3);
}

// A plain TEST does not use the fixture, so it starts a runtime of its own.
TEST(Planning, ThePlanCarriesTheWholeReleases) {
  auto rt = std::move(*Runtime::start({.io_threads = 1, .blocking_threads = 1}));
  FakeBucket bucket;
  for (const auto& [url, answer] : chain()) bucket.put(url, answer);
  auto result = platform::runtime::testing::block_on(*rt, plan_update(M, device("1.0.0"), bucket.fetch()));
  ASSERT_TRUE(result);
  const auto& plan = std::get<Available>(*result).plan;
  // Fatal on purpose, since the lines below index both elements.
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].image.href, "https://releases.test/images/2.0.0.bin");
  // The requirement stays in the plan even though device 1.0.0 already meets it and at("1") was
  // therefore not needed.
  EXPECT_EQ(plan[0].requirement, (Requirement{"1.0.0", at("1")}));
  EXPECT_TRUE(plan[1].image.auth.is_none());
  EXPECT_EQ(plan[1].releasedAt, "2024-05-01");
}

}  // namespace
