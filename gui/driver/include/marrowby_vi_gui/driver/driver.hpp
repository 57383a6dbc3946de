#pragma once
// The J2534 driver entity: what the registry says of the installed driver, the latest release
// published in the bucket, and the state of a check or an install; with its operations and its
// page section.
//
//   auto driver = make_driver(app, runtime, http, DriverEnv::system(bucket_base));  // checks at once
//   driver.update([&](Driver& d, auto& cx) { install_driver(d, cx, release); });
#include "marrowby_vi_gui/driver/driver_state.hpp"
#include "marrowby_vi_gui/driver/installed_driver.hpp"
#include "marrowby_vi_gui/driver/installer_package.hpp"

#include <marrowby_vi_gui/runtime_handle.hpp>
#include <marrowby_vi_gui/ui/element.hpp>
#include <marrowby_vi_gui/ui/window.hpp>
#include <platform/log/log.hpp>
#include <platform/runtime/channel.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace marrowby_vi_gui::driver {

inline constexpr std::string_view LOG_TARGET = "marrowby_vi_gui::driver";

// What the entity reaches besides the runtime and the HTTP client. Tests hand in a memory
// registry, doubles of the installer's facilities and a temporary folder.
struct DriverEnv {
  std::string bucket_base;  // the release bucket's base address
  std::shared_ptr<const platform::os::Registry> registry;
  InstallerEnv installer;
  std::function<tl::expected<std::filesystem::path, std::error_code>()> temp_dir;

  // The machine's registry, verifier, runner and temporary folder.
  static DriverEnv system(std::string bucket_base);
};

using InstallOutcome = tl::expected<bool, InstallError>;  // true: Windows must restart
using CheckOutcome = tl::expected<std::optional<DriverRelease>, DriverCheckError>;

struct Driver {
  RuntimeHandle runtime;
  InstalledDriver installed;
  DriverState state;
  std::shared_ptr<platform::http::Client> http_client;
  bool restart_pending = false;
  DriverEnv env;
  // False on a system with no J2534 support (no trust provider to check an installer): the page
  // says where the driver is installed, and nothing is checked or downloaded.
  bool installs_here = true;

  ui::Element render(const ui::ViewContext<Driver>& cx) const;
};

// Makes the entity (the installed version read, Checking) and starts its first check; on a
// system with no J2534 support, none.
ui::Entity<Driver> make_driver(ui::App& app, RuntimeHandle runtime, std::shared_ptr<platform::http::Client> http,
                               DriverEnv env);

// Reads the registry again, shows Checking and starts a check; its outcome is applied later by
// a detached UI task. An earlier check still running is not cancelled. Nothing where the
// driver does not install.
void fetch_latest_driver_release(Driver& driver, ui::Context<Driver>& cx);
void apply_driver_check_result(Driver& driver, ui::Context<Driver>& cx, CheckOutcome outcome);

// Starts installing `release`: Downloading(0), the install task on the runtime, and a UI task
// that applies its progress and then its result. Nothing where the driver does not install.
void install_driver(Driver& driver, ui::Context<Driver>& cx, DriverRelease release);
void apply_driver_progress(Driver& driver, ui::Context<Driver>& cx, DriverState state);
void apply_driver_install_result(Driver& driver, ui::Context<Driver>& cx, InstallOutcome outcome);

// The install task: the download with progress, Installing, then the blocking package step on
// the runtime's blocking pool. Logs the outcome; reports only through `progress` and its result.
asio::awaitable<InstallOutcome> run_driver_install(DriverRelease release, std::shared_ptr<platform::http::Client> client,
                                                   platform::runtime::Sender<DriverState> progress, DriverEnv env,
                                                   RuntimeHandle runtime, platform::log::SpanId span);

// True while an install runs (its download or the installer): the app is not closed under it,
// since the installer (or Windows' elevation prompt) holds the shutdown until it ends.
bool install_running(const Driver& driver);

// The page section's pieces, for the page and for tests.
// True when `release` is offered for `installed`.
bool release_is_offered(const InstalledDriver& installed, const DriverRelease& release);

}  // namespace marrowby_vi_gui::driver
