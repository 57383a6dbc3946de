/*
 * Renders a UsbError, which holds either an error from the USB stack or the device that lacked the
 * wanted interface, as a message for people or a tagged form for logs.
 */
#include "marrowby_vi_client/transport/usb/usb_error.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::transport::usb {

std::string UsbError::message() const {
  if (const auto* u = std::get_if<Usb>(&value)) return u->error.message();
  return usb_device_text(std::get<NoInterface>(value).device) + " has no application interface";
}

std::string UsbError::log_form() const {
  if (const auto* u = std::get_if<Usb>(&value)) return fmt::format("Usb({})", u->error.log_form());
  return fmt::format("NoInterface({:?})", usb_device_text(std::get<NoInterface>(value).device));
}

}  // namespace marrowby_vi_client::transport::usb
