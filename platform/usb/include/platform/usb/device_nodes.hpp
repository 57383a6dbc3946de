#pragma once
// On Windows a device record's instance id is the configuration manager's number for the
// device's node (DEVINST), the number a departure names. The USB access library does not give
// it, so each listed record is matched to a node by what both know: vendor, product, serial
// number and port chain. Read without Windows: the Windows side gathers the nodes.
#include "platform/usb/descriptors.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::usb {

struct DeviceNode {
  std::string instance_id;  // "USB\VID_303A&PID_834E\3F2504E0-4F89-11D3-9A0C-0305E82C3301"
  std::uint32_t devinst = 0;
  std::vector<std::uint8_t> port_chain;  // hub ports from the root hub down
};

// One node on the way up from a device: its instance id and its address, which for a USB
// device is the number of its port on the hub above it.
struct NodeStep {
  std::string instance_id;
  std::uint32_t address = 0;
};

// The port chain of the first step's device, from it and the nodes above it (nearest first) up
// to the root hub. Nothing when the walk does not reach a root hub through USB devices, or an
// address is no port number.
std::optional<std::vector<std::uint8_t>> port_chain_from(const std::vector<NodeStep>& upwards);

// The node of `device`: the same vendor, product and port chain, and the same serial number
// when both tell one. Nothing when no node fits.
std::optional<std::uint32_t> find_device_node(const DeviceInfo& device, const std::vector<DeviceNode>& nodes);

// Sets each record's instance id to its node's number; a record with no node keeps its own.
void assign_device_nodes(std::vector<DeviceInfo>& devices, const std::vector<DeviceNode>& nodes);

}  // namespace platform::usb
