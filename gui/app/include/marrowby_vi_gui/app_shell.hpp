#pragma once
// What is global to the running application: the Qt application, the entity app and its UI
// loop, the themes, the system appearance, the actions and menu, and the main window.
#include "marrowby_vi_gui/app_actions.hpp"
#include "marrowby_vi_gui/app_model_options.hpp"
#include "marrowby_vi_gui/qt/appearance.hpp"
#include "marrowby_vi_gui/qt/main_window.hpp"
#include "marrowby_vi_gui/qt/qt_ui_loop.hpp"
#include "marrowby_vi_gui/root_view.hpp"
#include "marrowby_vi_gui/runtime_handle.hpp"
#include "marrowby_vi_gui/theme.hpp"

#include <QApplication>
#include <QRect>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marrowby_vi_gui {

struct AppShell {
  AppShell(QApplication& qapp, std::unique_ptr<qt::SystemAppearance> appearance);
  ~AppShell();

  QApplication& qapp;
  RuntimeHandle runtime;  // set by the launch routine
  AppModelOptions model_options;
  qt::QtUiLoop loop;
  ui::App app;
  std::unique_ptr<qt::SystemAppearance> appearance;
  marrowby_theme::Themes themes;
  std::unique_ptr<AppActions> actions;
  std::unique_ptr<QObject> window_closed_observer;
  QRect main_window_bounds;
  std::unique_ptr<qt::MainWindow> main_window;
  std::optional<ui::Entity<VehicleInterfaceApp>> root_view;
  bool quitting = false;

  // Applies the light or the dark configuration to the application and the window.
  void apply_appearance(bool dark);
  // Ends the event loop.
  void quit();
  // Quits when the main window's close guard lets it (at once when no window is open); false
  // when the guard refused.
  bool request_quit();
};

// A quit signal: the same quit as the Quit action, at the end of the update cycle, through the
// close guard; a refusal is logged.
void quit_on_signal(AppShell& shell, const char* signal_name);

// The launch routine: themes, key bindings, the last-window rule, the menu, the window's
// bounds, then open_main_window on the UI loop.
void initialise_app(RuntimeHandle runtime, AppShell& shell);

// The window bounds: 760 × 560 centred on the display, each side capped at the display's;
// 760 × 560 at the origin without a display.
QRect compute_main_window_bounds(std::optional<QRect> primary_display);
inline constexpr int kMainWindowWidth = 760;
inline constexpr int kMainWindowHeight = 560;
inline constexpr int kMinimumWidth = 640;
inline constexpr int kMinimumHeight = 480;

asio::awaitable<tl::expected<qt::MainWindow*, std::string>> open_main_window(RuntimeHandle runtime, QRect bounds,
                                                                             AppShell& shell);

// Quits when no window is open any more.
void quit_after_last_window(AppShell& shell);

// A USB backend factory whose libusb backend is being made now on a thread of its own (libusb's
// set-up takes about a millisecond), so the device model finds it ready; the factory waits for
// it when called sooner. A backend that cannot start says why USB cannot be used.
std::function<std::shared_ptr<platform::usb::UsbBackend>()> usb_backend_made_ahead();

// Makes the app model inside the new window and gives the root view.
ui::Entity<VehicleInterfaceApp> build_app_model(RuntimeHandle runtime, qt::MainWindow& window, AppShell& shell);

}  // namespace marrowby_vi_gui
