// A release published with fewer version parts than the device reports ("1.4" for 1.4.0)
// takes on an all-devices run as it does on the device page.
#include "marrowby_vi_gui/ui/testing/ui_host.hpp"
#include "all_devices_fixture.hpp"

namespace all_devices_test {
namespace {

// Publishes a release by hand, because its manifest must spell the version differently from its
// image, then runs the update on one device and checks that it ends as Updated instead of as an
// update that did not take.
class ShortVersion : public ::testing::Test, public marrowby_vi_gui::ui::testing::UiHost, public SimWorld {};

TEST_F(ShortVersion, AReleaseOf14IsTakenByADeviceThatReports140) {
  const auto img = image_of(1, 4, 0, 16 * 1024);
  server.put("images/1.4.bin", img, "application/octet-stream");
  nlohmann::ordered_json j;
  j["schemaVersion"] = 3;
  // The image itself carries 1.4.0, so comparing the two versions as plain strings after the
  // restart would reject a good update.
  j["version"] = "1.4";
  j["protocolVersion"] = 1;
  j["hardwareRevision"] = 3;
  j["image"] = {{"href", server.url("images/1.4.bin")},
                {"sha256", marrowby_vi_releases::sha256_hex(
                               std::span(reinterpret_cast<const std::uint8_t*>(img.data()), img.size()))}};
  server.put("marrowby-vi/manifest.json", j.dump());
  auto a = plug(1, 2, 0);

  auto list = make_all_devices(app, env(), UpdateChannel::Stable, std::nullopt);
  ASSERT_TRUE(loop.drain_until([&] { return list.read().idle(); }));
  ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(list.read().devices[0].state));
  list.update([](AllDevices& x, marrowby_vi_gui::ui::Context<AllDevices>& cx) { x.update_all(cx); });
  ASSERT_TRUE(loop.drain_until([&] { return list.read().updates_running == 0; }));

  // The outcome keeps the manifest's spelling, while the entry's firmware, checked next, is the
  // version the device reports.
  EXPECT_EQ(list.read().devices[0].state, DeviceEntryState(Updated{{"1.4", std::nullopt}}));
  EXPECT_EQ(list.read().devices[0].firmware, "1.4.0");
  EXPECT_EQ(a.host->restarts(), 1u);
}

}  // namespace
}  // namespace all_devices_test
