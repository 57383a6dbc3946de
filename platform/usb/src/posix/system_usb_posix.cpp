/*
 * Leaves the listed devices' instance ids as they came and answers every hotplug watch with
 * NotSupported, using neither the listing nor the notify callback.
 */
#include "platform/usb/system_usb.hpp"

namespace platform::usb {

void assign_system_instance_ids(std::vector<DeviceInfo>&) {}

tl::expected<std::unique_ptr<HotplugRegistration>, Error> system_hotplug_watch(ListDevices,
                                                                               std::function<void(HotplugNotice)>) {
  return tl::unexpected(Error::make(Error::Kind::NotSupported, "this system's libusb has no hotplug events"));
}

}  // namespace platform::usb
