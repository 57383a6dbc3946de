/*
 * Runs driver checks against a local HTTPS server and an in-memory registry, and looks at the
 * resulting state and log. make_driver starts a check at once, so server and registry are prepared
 * before it is called. The outcome reaches the entity only while the test drives the UI loop,
 * which is why a test can see Checking first and the final state after settle.
 */
#include "driver_fixture.hpp"

namespace marrowby_vi_gui::driver {
namespace {

using testing_doubles::driver_record;

class DriverCheck : public testing_doubles::DriverFixture {};

// Puts the installed version and the state into one line, such as "1.0.0 / Checked(1.1.0)", so
// that a table case needs only one expected text. States other than Checked and Failed become
// "other".
std::string describe(const Driver& d) {
  std::string installed = installed_version_field(d.installed);
  if (const auto* c = std::get_if<Checked>(&d.state)) {
    return installed + " / Checked(" + (c->release ? c->release->version : "none") + ")";
  }
  if (const auto* f = std::get_if<Failed>(&d.state)) return installed + " / " + f->failure.message();
  return installed + " / other";
}

// Each case sets up its own server and registry. The registry half of the expected text shows that
// the installed version is reported even when the check fails.
TEST_F(DriverCheck, OutcomesOfTheRecordAndTheRegistry) {
  const std::string path = "marrowby-vi-j2534/latest.json";
  const std::string key(DRIVER_REGISTRY_KEY);
  using platform::os::RegistryView;
  struct Case {
    const char* name;
    std::function<void(testkit::HttpsServer&, platform::os::MemoryRegistry&)> setup;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing published (404), no driver", [](auto&, auto&) {}, "none / Checked(none)"},
      {"403 means nothing published",
       [&](testkit::HttpsServer& s, auto&) { s.fault(path, testkit::Fault::Forbidden); }, "none / Checked(none)"},
      {"a release, a version installed",
       [&](testkit::HttpsServer& s, platform::os::MemoryRegistry& r) {
         // The installer's address is never requested, because a check reads the record only.
         s.put(path, driver_record("1.1.0", "https://x.invalid/a.msi", std::string(64, '0')));
         r.set_string(RegistryView::Default, key, "Version", "1.0.0");
       },
       "1.0.0 / Checked(1.1.0)"},
      {"a DWORD version",
       [&](auto&, platform::os::MemoryRegistry& r) {
         // The key exists but its value is no string, so decoding gives nothing and the driver
         // counts as installed with an unknown version.
         r.set(RegistryView::Default, key, "Version", {platform::os::REGISTRY_DWORD, {1, 0, 0, 0}});
       },
       "unknown / Checked(none)"},
      {"the key in the 32-bit view only",
       [&](auto&, platform::os::MemoryRegistry& r) { r.set_string(RegistryView::Wow64_32, key, "Version", "0.9.0"); },
       "0.9.0 / Checked(none)"},
      {"500", [&](testkit::HttpsServer& s, auto&) { s.fault(path, testkit::Fault::ServerError); },
       "none / Could not check for the driver: " + platform::http::HttpError::status_error(500).message()},
      {"not JSON", [&](testkit::HttpsServer& s, auto&) { s.put(path, "<html>"); },
       "none / Could not check for the driver: The manifest is not in the expected format: "},
      {"a newer schema",
       [&](testkit::HttpsServer& s, auto&) {
         // The record is well-formed JSON, so this case fails on its schema version and gets a
         // different message from the one before.
         s.put(path, R"({"schemaVersion": 2, "version": "9.0.0", "installer": {"href": "https://x.invalid/a", "sha256": "00"}})");
       },
       "none / Could not check for the driver: The manifest needs a newer version of the Marrowby Vehicle Interface app"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the faults and files of one case out of the next.
    testkit::HttpsServer s(ca);
    registry = std::make_shared<platform::os::MemoryRegistry>();
    c.setup(s, *registry);
    auto e = env();
    e.bucket_base = s.base_url();
    platform::log::testing::ScopedCapture cap;
    auto d = make_driver(app, RuntimeHandle(*runtime), http, e);
    // The loop has not run yet, so the state must still be the one make_driver set.
    EXPECT_TRUE(std::holds_alternative<Checking>(d.read().state));
    ASSERT_TRUE(settle(d)) << c.name;
    // Only the start is compared, because the message for a malformed record goes on with the
    // parser's own text.
    EXPECT_TRUE(describe(d.read()).starts_with(c.expected)) << c.name << ": " << describe(d.read());
    const bool failed = std::holds_alternative<Failed>(d.read().state);
    auto warns = cap->events();
    // Drops all other events, so unrelated logging cannot change the count: one warning for a
    // failed check and none for a good one.
    std::erase_if(warns, [](const auto& ev) { return ev.message != "Could not check for the driver"; });
    EXPECT_EQ(warns.size(), failed ? 1u : 0u) << c.name;
    if (failed && !warns.empty()) {
      EXPECT_EQ(warns[0].level, platform::log::Level::Warn);
      EXPECT_EQ(warns[0].target, LOG_TARGET);
      // The log and the page must tell the same reason; the prefix is added here because the log
      // field holds the bare error while the failure's message includes it.
      EXPECT_EQ("Could not check for the driver: " + platform::log::testing::text_field(warns[0], "error"),
                std::get<Failed>(d.read().state).failure.message());
    }
  }
}

// Starts from a failed check, then repairs the server and changes the registry, so the retry has
// something new to find in both places.
TEST_F(DriverCheck, RetryShowsCheckingAtOnceAndReadsTheRegistryAgain) {
  server.fault("marrowby-vi-j2534/latest.json", testkit::Fault::ServerError);
  auto d = make();
  ASSERT_TRUE(settle(d));
  ASSERT_TRUE(std::holds_alternative<Failed>(d.read().state));
  set_installed("2.0.0");
  server.fault("marrowby-vi-j2534/latest.json", testkit::Fault::None);
  server.put("marrowby-vi-j2534/latest.json", driver_record("2.0.0", "https://x.invalid/a.msi", std::string(64, '0')));
  // Taken before the retry, so the comparison below shows whether the update itself sent a
  // request.
  const int hits = server.hits("marrowby-vi-j2534/latest.json");
  d.update([](Driver& drv, ui::Context<Driver>& cx) { fetch_latest_driver_release(drv, cx); });
  EXPECT_TRUE(std::holds_alternative<Checking>(d.read().state));
  // The new version is visible before the answer arrives, since the registry is read in the same
  // call that starts the check.
  EXPECT_EQ(d.read().installed, InstalledDriver{Version{"2.0.0"}});
  EXPECT_EQ(server.hits("marrowby-vi-j2534/latest.json"), hits);  // before any network traffic
  ASSERT_TRUE(settle(d));
  EXPECT_TRUE(std::holds_alternative<Checked>(d.read().state)) << describe(d.read());
}

// A failing server is used on purpose: applying its outcome would log a warning, so the absence of
// that warning shows that nothing was applied.
TEST_F(DriverCheck, AnEntityDroppedBeforeTheAnswerDropsTheOutcome) {
  server.fault("marrowby-vi-j2534/latest.json", testkit::Fault::ServerError);
  platform::log::testing::ScopedCapture cap;
  {
    // The only strong handle ends with this block, while the request it started goes on.
    auto d = make();
  }
  // Let the fetch finish and its UI task run against the gone entity.
  loop.drain_until([&] { return server.hits("marrowby-vi-j2534/latest.json") == 1; });
  // The condition never holds, so the loop runs for the full 300 ms. The server counts a hit
  // before the client has handled the answer, and the follower needs this time to finish.
  loop.drain_until([] { return false; }, std::chrono::milliseconds(300));
  for (const auto& e : cap->events()) EXPECT_NE(e.message, "Could not check for the driver");
}

}  // namespace
}  // namespace marrowby_vi_gui::driver
