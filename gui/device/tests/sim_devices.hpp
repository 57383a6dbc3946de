#pragma once
// The simulated vehicle interfaces of testkit, with the waits of opening one shortened for
// tests.
#include "marrowby_vi_gui/device/open_device.hpp"

#include <testkit/usb_sim/sim_devices.hpp>

#include <array>
#include <optional>

namespace device_test {

namespace vi = testkit::vehicle_interface;
using testkit::usb_sim::PluggedDevice;
using testkit::usb_sim::VehicleInterfaceHost;
using testkit::usb_sim::VehicleInterfaceUsb;

inline marrowby_vi_gui::device::OpenDeviceConfig quick_open_config() {
  marrowby_vi_gui::device::OpenDeviceConfig c;
  c.reply_timeout = std::chrono::milliseconds(2'000);
  c.usb_link.cancel_wait = std::chrono::milliseconds(200);
  c.usb_link.release_flush_wait = std::chrono::milliseconds(200);
  c.usb_link.flush_read_timeout = std::chrono::milliseconds(5);
  c.usb_link.flush_max_time = std::chrono::milliseconds(200);
  return c;
}

class SimDevices : public testkit::usb_sim::SimDevices {
 public:
  marrowby_vi_gui::device::OpenDeviceEnv env(
      std::optional<std::array<std::uint8_t, 32>> carried_digest = std::nullopt) const {
    return marrowby_vi_gui::device::OpenDeviceEnv{usb.get(), carried_digest, quick_open_config()};
  }
};

inline constexpr const char* kSerialA = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
inline constexpr const char* kSerialB = "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}";

}  // namespace device_test
