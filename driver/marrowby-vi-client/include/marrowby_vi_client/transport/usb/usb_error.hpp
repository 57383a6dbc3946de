#pragma once
// Why a vehicle interface could not be opened.
#include "marrowby_vi_client/transport/usb/usb_device.hpp"

#include <platform/usb/error.hpp>

#include <string>
#include <variant>

namespace marrowby_vi_client::transport::usb {

struct UsbError {
  // The USB layer failed (opening, claiming, an endpoint).
  struct Usb {
    platform::usb::Error error;
  };
  // The device has no interface of the application's class with two endpoints.
  struct NoInterface {
    UsbDevice device;
  };
  std::variant<Usb, NoInterface> value;

  static UsbError usb(platform::usb::Error e) { return UsbError{Usb{std::move(e)}}; }
  static UsbError no_interface(UsbDevice d) { return UsbError{NoInterface{std::move(d)}}; }
  bool is_no_interface() const { return std::holds_alternative<NoInterface>(value); }

  // Usb: the layer's description, with " (error N)" for a system code other than 0.
  // NoInterface: "{device text} has no application interface".
  std::string message() const;
  std::string log_form() const;
};

}  // namespace marrowby_vi_client::transport::usb
