#pragma once
// A Driver against the HTTPS fixture server, a memory registry and doubles of the installer's
// runner, on a real runtime with the drained UI loop playing the UI thread.
#include "marrowby_vi_gui/driver/driver.hpp"

#include <platform/log/testing/capture.hpp>
#include <platform/runtime/runtime.hpp>
#include <testkit/https_server.hpp>

#include <gtest/gtest.h>

#include "installer_doubles.hpp"

namespace marrowby_vi_gui::driver::testing_doubles {

inline std::string driver_record(const std::string& version, const std::string& href, const std::string& sha256,
                                 const std::string& extra = "") {
  return R"({"schemaVersion": 1, "version": ")" + version + R"(", )" + extra + R"("installer": {"href": ")" + href +
         R"(", "sha256": ")" + sha256 + R"("}})";
}

class DriverFixture : public ::testing::Test {
 protected:
  ui::QueueUiLoop loop;
  ui::App app{loop};
  // After the loop, so it goes first: the tasks it ends at shutdown wake waiters on the loop.
  std::unique_ptr<platform::runtime::Runtime> runtime =
      *platform::runtime::Runtime::start({.io_threads = 2, .blocking_threads = 2});
  testkit::TestCa ca;
  testkit::HttpsServer server{ca};
  std::shared_ptr<platform::http::Client> http =
      platform::http::Client::create({.extra_ca_file = ca.ca_file().string()});
  std::shared_ptr<platform::os::MemoryRegistry> registry = std::make_shared<platform::os::MemoryRegistry>();
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  std::shared_ptr<platform::os::TrustVerifier> trust =
      std::make_shared<ScriptedTrust>(std::optional<std::string>("Marrowby"));
  TempDir temp{"driver"};

  // The runtime stops before the members above go: a download or a save still running would
  // reach the server, the doubles and the temporary folder.
  ~DriverFixture() override { runtime->shutdown(); }

  DriverEnv env() {
    DriverEnv e;
    e.bucket_base = server.base_url();
    e.registry = registry;
    e.installer.trust = trust;
    e.installer.runner = runner;
    e.installer.msiexec = "C:\\Windows\\System32\\msiexec.exe";
    e.installer.app_path = [] {
      return tl::expected<std::filesystem::path, std::error_code>("C:\\Program Files\\Marrowby\\marrowby-vi.exe");
    };
    e.installer.digest_differs = digest_differs;
    e.temp_dir = [dir = temp.path()] { return tl::expected<std::filesystem::path, std::error_code>(dir); };
    return e;
  }

  ui::Entity<Driver> make() { return make_driver(app, RuntimeHandle(*runtime), http, env()); }

  void set_installed(const std::string& version) {
    registry->set_string(platform::os::RegistryView::Default, std::string(DRIVER_REGISTRY_KEY), "Version", version);
  }

  // Drains the UI loop until the driver leaves the transient states.
  bool settle(const ui::Entity<Driver>& d) {
    return loop.drain_until([&] {
      const auto& s = d.read().state;
      return std::holds_alternative<Checked>(s) || std::holds_alternative<Failed>(s);
    });
  }
};

}  // namespace marrowby_vi_gui::driver::testing_doubles
