/*
 * Lists ports through libserialport by walking the library's array once and copying each entry
 * into a PortInfo. Nothing in the result points into library memory, which is freed on return. A
 * failed listing becomes a List error with the best wording at hand.
 */
#include "platform/serial/port_lister.hpp"

#include <libserialport.h>

#include <memory>

namespace platform::serial {

namespace {

// Keeps a string the library does not have (null) apart from an empty one.
std::optional<std::string> text(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

SerialError list_error(sp_return r) {
  std::string what = "the serial ports could not be listed";
  // SP_ERR_FAIL stands for a failed system call, so only here is there a system error code to pass
  // on. The message belongs to the caller and must go back through the library's own free
  // function.
  if (r == SP_ERR_FAIL) {
    char* m = sp_last_error_message();
    if (m) {
      what = m;
      sp_free_error_message(m);
    }
    return SerialError{SerialError::Kind::List, sp_last_error_code(), what};
  }
  if (r == SP_ERR_MEM) what = "out of memory while listing the serial ports";
  if (r == SP_ERR_SUPP) what = "listing serial ports is not supported here";
  return SerialError{SerialError::Kind::List, 0, what};
}

struct PortListFree {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};

}  // namespace

tl::expected<PortList, SerialError> SystemPortLister::list_ports() {
  sp_port** raw = nullptr;
  sp_return r = sp_list_ports(&raw);
  if (r != SP_OK) return tl::unexpected(list_error(r));
  // Owns the array from here, so it is freed even if building the result throws.
  std::unique_ptr<sp_port*, PortListFree> list(raw);
  PortList out;
  // The array ends with a null pointer; no count is given.
  for (sp_port** p = raw; *p; ++p) {
    PortInfo info;
    info.name = sp_get_port_name(*p);
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_NATIVE: info.type = PortType::Native; break;
      case SP_TRANSPORT_USB: info.type = PortType::Usb; break;
      case SP_TRANSPORT_BLUETOOTH: info.type = PortType::Bluetooth; break;
      default: info.type = PortType::Unknown; break;
    }
    if (info.type == PortType::Usb) {
      int vid = 0;
      int pid = 0;
      // When the ids cannot be read, the port is still listed as Usb, with usb left empty.
      if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
        UsbDetails usb;
        usb.vendor_id = static_cast<std::uint16_t>(vid);
        usb.product_id = static_cast<std::uint16_t>(pid);
        usb.serial_number = text(sp_get_port_usb_serial(*p));
        usb.manufacturer = text(sp_get_port_usb_manufacturer(*p));
        usb.product = text(sp_get_port_usb_product(*p));
        info.usb = std::move(usb);
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::shared_ptr<PortLister> system_port_lister() { return std::make_shared<SystemPortLister>(); }

}  // namespace platform::serial
