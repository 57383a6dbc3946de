#include "marrowby_vi_gui/app_shell.hpp"

#include <marrowby_vi_releases/records.hpp>

namespace marrowby_vi_gui {
namespace {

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

ui::Entity<VehicleInterfaceApp> build_app_model(RuntimeHandle runtime, qt::MainWindow& window, AppShell& shell) {
  // 1. Bring the app to the front.
  window.activateWindow();
  // 2. Follow the system's appearance for as long as the window lives.
  QObject::connect(shell.appearance.get(), &qt::SystemAppearance::changed, &window,
                   [&shell](bool dark) { shell.apply_appearance(dark); });
  // 3. The shared HTTP client.
  auto http = platform::http::Client::create(shell.model_options.http);
  // 4. The app update notice; its look-up starts at once.
  auto notice = make_app_update(runtime, http, shell);
  // 5. The close request: allowed (the quit guard comes with the device model).
  window.set_close_guard([] { return true; });
  // 6. Quit: deferred to the end of the update cycle, then asks the close guard and quits.
  shell.actions->on_quit([&shell] {
    shell.app.defer([&shell] {
      if (!shell.main_window) return;
      shell.request_quit();
    });
  });
  // 7. The root view, with the J2534 driver (its first check starts at once) and its logging
  // (the configuration file is read here, once).
  VehicleInterfaceApp root_state;
  root_state.app_update = notice;
  root_state.driver = driver::make_driver(shell.app, runtime, http, driver::DriverEnv::system(shell.model_options.release_bucket_url));
  root_state.driver_logging = driver_logging::make_driver_logging(shell.app);
  auto root = shell.app.new_entity(std::move(root_state));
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
