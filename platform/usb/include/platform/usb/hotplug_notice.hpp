#pragma once
// What a backend's hotplug watch reports, and the registration that keeps the watch alive.
#include "platform/usb/descriptors.hpp"

#include <cstdint>

namespace platform::usb {

struct HotplugNotice {
  enum class Kind : std::uint8_t { Arrived, Left };
  Kind kind = Kind::Arrived;
  // Left: at least instance_id (with bus and address where the system has them).
  DeviceInfo device;
};

// Keeps a hotplug watch registered while it lives.
class HotplugRegistration {
 public:
  virtual ~HotplugRegistration() = default;
};

}  // namespace platform::usb
