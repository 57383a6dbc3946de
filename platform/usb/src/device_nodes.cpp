/*
 * Matches listed USB devices to the system's device nodes, so that a record can carry its node's
 * number as instance_id. A node fits when vendor, product and port chain agree, and also the
 * serial number where both sides have one.
 */
#include "platform/usb/device_nodes.hpp"

#include <platform/os/usb_device_id.hpp>

#include <algorithm>
#include <cctype>

namespace platform::usb {

// The steps run from the device up, while the chain runs from the root down: addresses 3, then 1,
// then a root hub give {1, 3}. A path that never reaches a root hub gives nothing.
std::optional<std::vector<std::uint8_t>> port_chain_from(const std::vector<NodeStep>& upwards) {
  std::vector<std::uint8_t> ports;
  for (const auto& step : upwards) {
    if (platform::os::is_usb_root_hub(step.instance_id)) {
      if (ports.empty()) return std::nullopt;  // the root hub itself has no port
      std::reverse(ports.begin(), ports.end());
      return ports;
    }
    if (!platform::os::parse_usb_vid_pid(step.instance_id)) return std::nullopt;
    // Ports count from 1 and must fit the chain's one-byte entries.
    if (step.address == 0 || step.address > 255) return std::nullopt;
    ports.push_back(static_cast<std::uint8_t>(step.address));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> find_device_node(const DeviceInfo& device, const std::vector<DeviceNode>& nodes) {
  for (const auto& node : nodes) {
    // The functions of a composite device have nodes of their own that carry the same vendor and
    // product ids.
    if (platform::os::is_usb_composite_function(node.instance_id)) continue;
    auto ids = platform::os::parse_usb_vid_pid(node.instance_id);
    if (!ids || ids->vendor_id != device.vendor_id || ids->product_id != device.product_id) continue;
    if (node.port_chain != device.port_chain) continue;
    auto serial = platform::os::usb_serial_from_instance_id(node.instance_id);
    // Windows keeps a serial number in the id as the device reports it, save for its case.
    if (serial && device.serial_number) {
      // This form of std::equal also compares the lengths, so a serial that is only a prefix does
      // not match.
      auto same = std::equal(serial->begin(), serial->end(), device.serial_number->begin(),
                             device.serial_number->end(), [](char a, char b) {
                               // std::toupper is undefined for negative values, hence the casts.
                               return std::toupper(static_cast<unsigned char>(a)) ==
                                      std::toupper(static_cast<unsigned char>(b));
                             });
      if (!same) continue;
    }
    return node.devinst;
  }
  return std::nullopt;
}

void assign_device_nodes(std::vector<DeviceInfo>& devices, const std::vector<DeviceNode>& nodes) {
  for (auto& d : devices) {
    // A device without a matching node keeps the instance_id it had.
    if (auto devinst = find_device_node(d, nodes)) d.instance_id = *devinst;
  }
}

}  // namespace platform::usb
