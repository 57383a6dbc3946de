// What Windows reports about USB devices and COM ports, whose serial-number parts come from the
// devices themselves: hardware ids, device instance ids, interface links, port records and the
// walk up to a root hub. Any text; the readers never give what their own rules exclude.
#include <platform/os/usb_device_id.hpp>
#include <platform/serial/windows_port_record.hpp>
#include <platform/usb/device_interface_watch.hpp>
#include <platform/usb/device_nodes.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check_id(const std::string& id) {
  const auto ids = platform::os::parse_usb_vid_pid(id);
  if (auto serial = platform::os::usb_serial_from_instance_id(id)) {
    if (!ids || serial->empty() || serial->find('&') != std::string::npos || serial->find('\\') != std::string::npos) {
      std::abort();
    }
  }
  if (platform::os::is_usb_root_hub(id) && ids) std::abort();
  (void)platform::os::is_usb_composite_function(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Texts separated by newlines; the first byte of the input picks the port's address steps.
  std::vector<std::string> texts;
  std::string current;
  for (std::size_t i = 1; i < size && texts.size() < 12; ++i) {
    if (data[i] == '\n') {
      texts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  texts.push_back(std::move(current));
  const std::uint8_t seed = size ? data[0] : 0;

  for (const auto& t : texts) {
    check_id(t);
    if (auto id = platform::usb::instance_id_from_interface_link(t)) {
      if (std::count(id->begin(), id->end(), '\\') != 2 || id->front() == '\\' || id->back() == '\\') std::abort();
    }
  }

  platform::serial::WindowsPortRecord record;
  record.port_name = texts.size() > 0 ? texts[0] : "";
  record.instance_id = texts.size() > 1 ? texts[1] : "";
  for (std::size_t i = 2; i + 1 < texts.size(); ++i) record.hardware_ids.push_back(texts[i]);
  if (texts.size() > 2) record.parent_instance_id = texts.back();
  const auto port = platform::serial::port_info_from(record);
  if (port.name != record.port_name) std::abort();
  if (port.usb && port.type != platform::serial::PortType::Usb) std::abort();
  if (port.usb && port.usb->serial_number && port.usb->serial_number->find('&') != std::string::npos) std::abort();

  std::vector<platform::usb::NodeStep> steps;
  for (std::size_t i = 0; i < texts.size(); ++i) steps.push_back({texts[i], static_cast<std::uint32_t>((seed + i * 37) % 300)});
  if (auto chain = platform::usb::port_chain_from(steps)) {
    if (chain->empty() || chain->size() >= steps.size()) std::abort();
    for (auto p : *chain) {
      if (p == 0) std::abort();
    }
  }
  return 0;
}
