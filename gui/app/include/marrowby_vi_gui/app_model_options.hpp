#pragma once
// What the application model reaches the world through: the release bucket, the USB backend,
// the serial ports, the device model's waits (with the HTTP client's settings), the waits of
// the real update steps, or other steps. The app uses the build's and the system's; tests
// give their fixtures.
#include <marrowby_vi_gui/updater/confirmation.hpp>
#include <marrowby_vi_gui/updater/update_steps.hpp>
#include <marrowby_vi_gui/updater/updater_config.hpp>
#include <marrowby_vi_releases/release_bucket_url.hpp>
#include <platform/serial/port_lister.hpp>
#include <platform/usb/backend.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marrowby_vi_gui {

struct AppModelOptions {
  std::string release_bucket_url{marrowby_vi_releases::RELEASE_BUCKET_URL};
  updater::UpdaterConfig updater;
  // None: libusb, or a backend that says why USB cannot be used.
  std::function<std::shared_ptr<platform::usb::UsbBackend>()> usb_backend;
  // None: the system's serial ports.
  std::shared_ptr<platform::serial::PortLister> ports;
  // How the real steps wait for a written image to finish installing.
  updater::InstallWaitConfig install_wait;
  // None: the real steps.
  std::optional<updater::UpdateSteps> steps;
};

}  // namespace marrowby_vi_gui
