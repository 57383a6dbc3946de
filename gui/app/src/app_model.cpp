#include "marrowby_vi_gui/app_shell.hpp"

#include <marrowby_vi_gui/driver/driver.hpp>
#include <marrowby_vi_gui/updater/all_devices.hpp>
#include <marrowby_vi_gui/updater/real_update_steps.hpp>
#include <marrowby_vi_client/reflash/bootloader_image.hpp>
#include <marrowby_vi_gui/driver/driver_logging.hpp>
#include <marrowby_vi_releases/records.hpp>
#include <platform/os/shell.hpp>
#include <platform/usb/context.hpp>
#include <platform/usb/libusb_backend.hpp>

#include <future>

#if defined(MVI_HAVE_TELEMETRY)
#include MVI_TELEMETRY_HEADER
#endif

namespace marrowby_vi_gui {
namespace {

std::shared_ptr<platform::usb::UsbBackend> libusb_or_unavailable() {
  auto backend = platform::usb::make_libusb_backend();
  if (backend) return *backend;
  return platform::usb::make_unavailable_backend(backend.error());
}

std::shared_ptr<platform::usb::UsbBackend> usb_backend(const AppModelOptions& o) {
  if (o.usb_backend) return o.usb_backend();
  return libusb_or_unavailable();
}

// The update steps of this build: how they wait for an install, the bootloader it carries, if
// any, and where a reflashed device comes back.
updater::UpdateSteps real_steps(RuntimeHandle runtime, const updater::UpdaterEnv& env,
                                const updater::InstallWaitConfig& wait) {
  updater::RealStepsEnv steps;
  steps.wait = wait;
  if (const auto* image = marrowby_vi_client::reflash::carried_bootloader()) steps.bootloader = *image;
  steps.reflash.runtime = &runtime.runtime();
  steps.reflash.ports = env.ports;
  steps.reflash.usb = env.usb.get();
  if (auto ns = marrowby_vi_client::reflash::carried_device_id_namespace()) steps.reflash.device_id_namespace = *ns;
  return updater::real_update_steps(std::move(steps));
}

// 3. The device model: it makes the shared HTTP client, lists the devices and follows hotplug.
ui::Entity<updater::Updater> make_device_model(RuntimeHandle runtime, AppShell& shell) {
  const auto& o = shell.model_options;
  updater::UpdaterEnv env;
  env.runtime = runtime;
  env.usb = std::make_shared<const platform::usb::UsbContext>(usb_backend(o), runtime.runtime());
  env.make_all_devices = all_devices::all_devices_mode(env.usb, o.release_bucket_url);
  env.bucket_base = o.release_bucket_url;
#if defined(MVI_HAVE_TELEMETRY)
  env.usage_data = &telemetry::usage_data_enabled;
#endif
  env.ports = o.ports ? o.ports : platform::serial::system_port_lister();
  env.config = o.updater;
  env.steps = o.steps ? *o.steps : real_steps(runtime, env, o.install_wait);
  env.make_driver = [bucket = o.release_bucket_url](ui::App& app, RuntimeHandle rt,
                                                    std::shared_ptr<platform::http::Client> http) {
    return std::optional(driver::make_driver(app, rt, std::move(http), driver::DriverEnv::system(bucket)));
  };
  return updater::make_updater(shell.app, std::move(env));
}

// 4. The app update notice, and its one look-up of this start.
ui::Entity<app_update::AppUpdate> make_app_update(RuntimeHandle runtime, std::shared_ptr<platform::http::Client> http,
                                                  AppShell& shell) {
  app_update::AppUpdate state;
  state.places = app_update::InstallPlaces::of_this_program();
  auto notice = shell.app.new_entity(std::move(state));
  auto url = app_update::app_release_url(shell.model_options.release_bucket_url);
  auto fetch = marrowby_vi_releases::fetch_release_record(std::move(http), std::move(url),
                                                          marrowby_vi_releases::read_app_release);
  auto lookup = runtime.spawn(std::move(fetch));
  auto check = app_update::check_for_newer_app(notice.downgrade(), std::move(lookup));
  ui::spawn_ui_task(shell.app, std::move(check)).detach();
  return notice;
}

}  // namespace

std::function<std::shared_ptr<platform::usb::UsbBackend>()> usb_backend_made_ahead() {
  std::shared_future<std::shared_ptr<platform::usb::UsbBackend>> made =
      std::async(std::launch::async, libusb_or_unavailable);
  return [made] { return made.get(); };
}

ui::Entity<VehicleInterfaceApp> build_app_model(RuntimeHandle runtime, qt::MainWindow& window, AppShell& shell) {
  // 1. Bring the app to the front.
  window.activateWindow();
  // 2. Follow the system's appearance for as long as the window lives.
  QObject::connect(shell.appearance.get(), &qt::SystemAppearance::changed, &window,
                   [&shell](bool dark) { shell.apply_appearance(dark); });
  // 3. The device model.
  auto device = make_device_model(runtime, shell);
  // 4. The app update notice, through the device model's HTTP client.
  auto notice = make_app_update(runtime, device.read().http, shell);
  // 5. The close request asks the quit guard; with the device model gone it is allowed. A
  //    driver install holds the window open as an update does.
  window.set_close_guard([weak = device.downgrade(), model = &window.model()] {
    auto u = weak.upgrade();
    if (!u) return true;
    const auto& up = u->read();
    if (up.driver && driver::install_running(up.driver->read())) {
      updater::Updater::prompt_update_in_progress(*model);
      return false;
    }
    return up.confirm_close(model);
  });
  // 6. Quit: deferred to the end of the update cycle, then asks the same guard and quits.
  shell.actions->on_quit([&shell] {
    shell.app.defer([&shell] {
      if (!shell.main_window) return;
      shell.request_quit();
    });
  });
  // 7. The root view, which renders again whenever the device model notifies.
  auto root = shell.app.new_entity<VehicleInterfaceApp>([&](ui::Context<VehicleInterfaceApp>& cx) {
    VehicleInterfaceApp app;
    app.updater = device;
    app.app_update = notice;
    app.updater_observer = cx.observe(device, [](VehicleInterfaceApp&, ui::Context<VehicleInterfaceApp>& c) {
      c.notify();
    });
    app.driver_logging = driver_logging::make_driver_logging(
        cx.app(), [](const std::filesystem::path& folder) { platform::os::open_folder_in_background(folder); });
    return app;
  });
  // 8. About and Settings show their pages, whatever has the focus.
  auto show_page = [&shell, weak = root.downgrade()](Page page) {
    return [&shell, weak, page] {
      shell.app.defer([weak, page] {
        weak.update([page](VehicleInterfaceApp& app, ui::Context<VehicleInterfaceApp>& cx) {
          select_page(app, cx, page);
        });
      });
    };
  };
  shell.actions->on_about(show_page(Page::About));
  shell.actions->on_open_settings(show_page(Page::Settings));
  return root;
}

}  // namespace marrowby_vi_gui
