#pragma once
// What the libusb backend leaves to each system: the number that names an attached device in
// its record and its departure, and hotplug where libusb has none.
#include "platform/usb/descriptors.hpp"
#include "platform/usb/error.hpp"
#include "platform/usb/hotplug_notice.hpp"

#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace platform::usb {

using ListDevices = std::function<tl::expected<std::vector<DeviceInfo>, Error>()>;

// Gives each listed record the system's number for the attached device: on Linux the
// (bus << 8) | address the record already has; on Windows its device node (DEVINST).
void assign_system_instance_ids(std::vector<DeviceInfo>& devices);

// Arrivals and departures from the system itself, for where libusb has no hotplug: on Windows
// the configuration manager's USB device interface notifications; elsewhere NotSupported.
// `list` gives an arrival's record; `notify` is called from a thread of the watch.
tl::expected<std::unique_ptr<HotplugRegistration>, Error> system_hotplug_watch(
    ListDevices list, std::function<void(HotplugNotice)> notify);

}  // namespace platform::usb
