// The Updater's construction makes the J2534 driver's model with its own HTTP client, and the
// driver's first check starts at once.
#include "updater_fixture.hpp"

#include <marrowby_vi_gui/driver/driver.hpp>

namespace updater_test {
namespace {

namespace drv = marrowby_vi_gui::driver;

class UpdaterDriver : public UpdaterTest {};

TEST_F(UpdaterDriver, ConstructionMakesTheDriverAndStartsItsFirstCheck) {
  server.put("marrowby-vi-j2534/latest.json",
             R"({"schemaVersion": 1, "version": "1.1.0", "installer": {"href": ")" + server.url("d.msi") +
                 R"(", "sha256": ")" + std::string(64, '0') + R"("}})");
  auto registry = std::make_shared<platform::os::MemoryRegistry>();
  registry->set_string(platform::os::RegistryView::Default, std::string(drv::DRIVER_REGISTRY_KEY), "Version", "1.0.0");
  std::shared_ptr<platform::http::Client> given;
  auto e = env();
  e.make_driver = [&](ui::App& a, RuntimeHandle runtime, std::shared_ptr<platform::http::Client> http) {
    given = http;
    drv::DriverEnv d;
    d.bucket_base = server.base_url();
    d.registry = registry;
    return std::optional<ui::Entity<drv::Driver>>(drv::make_driver(a, runtime, std::move(http), std::move(d)));
  };
  make(std::move(e));

  ASSERT_TRUE(u().driver);
  const auto& driver = *u().driver;
  EXPECT_EQ(driver.read().http_client, u().http);
  EXPECT_EQ(given, u().http);
  EXPECT_EQ(driver.read().installed, drv::InstalledDriver{drv::Version{"1.0.0"}});
  EXPECT_FALSE(driver.read().restart_pending);
  ASSERT_TRUE(wait_for([&] { return std::holds_alternative<drv::Checked>(driver.read().state); }));
  EXPECT_EQ(std::get<drv::Checked>(driver.read().state).release->version, "1.1.0");
  EXPECT_EQ(server.hits("marrowby-vi-j2534/latest.json"), 1);
}

}  // namespace
}  // namespace updater_test
