#pragma once
// The libusb-1.0 backend. One libusb context with an event thread of its own that runs the
// transfers' completions (which only queue outcomes) and the hotplug callbacks.
#include "platform/usb/backend.hpp"

namespace platform::usb {

// Fails with a clear error when libusb cannot start (no USB on this system, for instance).
tl::expected<std::shared_ptr<UsbBackend>, Error> make_libusb_backend();

// A backend whose every call fails with `why`: what the app runs on when libusb could not
// start, so listing reports that failure instead of the app having no USB layer at all.
std::shared_ptr<UsbBackend> make_unavailable_backend(Error why);

}  // namespace platform::usb
