#pragma once
// The libusb-1.0 backend. One libusb context with an event thread of its own that runs the
// transfers' completions (which only queue outcomes) and the hotplug callbacks.
#include "platform/usb/backend.hpp"

namespace platform::usb {

// Fails with a clear error when libusb cannot start (no USB on this system, for instance).
tl::expected<std::shared_ptr<UsbBackend>, Error> make_libusb_backend();

}  // namespace platform::usb
