#include "marrowby_vi_gui/app_shell.hpp"

namespace marrowby_vi_gui {

ui::Entity<VehicleInterfaceApp> build_app_model(RuntimeHandle runtime, qt::MainWindow& window, AppShell& shell) {
  (void)runtime;  // the device model, the driver and the app update spawn their work through it
  // 1. Bring the app to the front.
  window.activateWindow();
  // 2. Follow the system's appearance for as long as the window lives.
  QObject::connect(shell.appearance.get(), &qt::SystemAppearance::changed, &window,
                   [&shell](bool dark) { shell.apply_appearance(dark); });
  // 5. The close request: allowed (the quit guard comes with the device model).
  window.set_close_guard([] { return true; });
  // 6. Quit: deferred to the end of the update cycle, then asks the close guard and quits.
  shell.actions->on_quit([&shell] {
    shell.app.defer([&shell] {
      if (!shell.main_window) return;
      shell.request_quit();
    });
  });
  // 7. The root view.
  auto root = shell.app.new_entity(VehicleInterfaceApp{});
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
