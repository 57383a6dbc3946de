// Matching listed devices to the configuration manager's nodes (Windows' instance ids), read
// without Windows.
#include "platform/usb/device_nodes.hpp"

#include <gtest/gtest.h>

using namespace platform::usb;

namespace {

using Chain = std::optional<std::vector<std::uint8_t>>;

// One row: the nodes met on the way up, the device itself first, and the port chain they must
// give, or nullopt where they give none.
struct ChainCase {
  std::string what;
  std::vector<NodeStep> upwards;
  Chain chain;
};

class PortChains : public ::testing::TestWithParam<ChainCase> {};

TEST_P(PortChains, ComeFromTheAddressesUpToTheRootHub) {
  EXPECT_EQ(port_chain_from(GetParam().upwards), GetParam().chain) << GetParam().what;
}

const std::string kVi = "USB\\VID_303A&PID_834E\\3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const std::string kHub = "USB\\VID_05E3&PID_0610\\6&2B1A&0&4";
const std::string kRoot = "USB\\ROOT_HUB30\\5&1C2D&0&0";

// The walk starts at the device but the chain reads from the root hub down, leaving out the root
// hub's own address: port 2 behind a hub on port 4 gives {4, 2}. Steps above the root hub are
// ignored, while a foreign node below it spoils the chain. Each port must be between 1 and 255, so
// 0 and 256 give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, PortChains,
    ::testing::Values(
        ChainCase{"on the root hub's port 3", {{kVi, 3}, {kRoot, 0}}, Chain{{3}}},
        ChainCase{"behind a hub", {{kVi, 2}, {kHub, 4}, {kRoot, 0}, {"PCI\\VEN_8086&DEV_A36D\\3", 0}}, Chain{{4, 2}}},
        ChainCase{"the walk stops short of a root hub", {{kVi, 2}, {kHub, 4}}, std::nullopt},
        ChainCase{"a node above that is not USB", {{kVi, 2}, {"PCI\\VEN_8086&DEV_A36D\\3", 0}, {kRoot, 0}}, std::nullopt},
        ChainCase{"an address that is no port", {{kVi, 0}, {kRoot, 0}}, std::nullopt},
        ChainCase{"an address past 255", {{kVi, 256}, {kRoot, 0}}, std::nullopt},
        ChainCase{"the root hub itself", {{kRoot, 0}}, std::nullopt},
        ChainCase{"nothing", {}, std::nullopt}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// libusb_id is only the starting instance_id: a matching node's number replaces it, so finding it
// unchanged later means that no node matched.
DeviceInfo listed(std::uint16_t vid, std::uint16_t pid, std::vector<std::uint8_t> ports,
                  std::optional<std::string> serial, std::uint32_t libusb_id) {
  DeviceInfo d;
  d.vendor_id = vid;
  d.product_id = pid;
  d.port_chain = std::move(ports);
  d.serial_number = std::move(serial);
  d.instance_id = libusb_id;
  return d;
}

TEST(DeviceNodes, EachListedDeviceTakesTheNumberOfItsOwnNode) {
  // Three nodes share the ports {4, 2}, so the port chain alone cannot settle a match; vendor and
  // product ids and the serial have to agree as well.
  const std::vector<DeviceNode> nodes = {
      {"USB\\VID_303A&PID_1001&MI_00\\6&1&0&0000", 7, {4, 2}},  // a function, never the device
      {"USB\\VID_303A&PID_834E\\3F2504E0-4F89-11D3-9A0C-0305E82C3301", 11, {4, 2}},
      {"USB\\VID_303A&PID_834E\\0D4A6B1E-7C2F-4B8E-9E1A-5C3D2F1B0A99", 12, {4, 3}},
      {"USB\\VID_303A&PID_1001\\A0:B1:C2:D3:E4:F5", 13, {4, 2}},
      {"USB\\VID_046D&PID_C077\\5&3A&0&1", 14, {1}},
  };
  // Listed in a different order from the nodes, so pairing them by position would fail.
  std::vector<DeviceInfo> devices = {
      listed(0x303A, 0x834E, {4, 3}, "0d4a6b1e-7c2f-4b8e-9e1a-5c3d2f1b0a99", 0x0105),  // case differs
      listed(0x303A, 0x834E, {4, 2}, "3F2504E0-4F89-11D3-9A0C-0305E82C3301", 0x0104),
      listed(0x046D, 0xC077, {1}, std::nullopt, 0x0102),        // no serial: port and ids decide
      listed(0x303A, 0x834E, {4, 2}, "another serial", 0x0106),  // a node of another serial
      listed(0x303A, 0x1001, {5}, std::nullopt, 0x0107),         // on no node's port
  };
  assign_device_nodes(devices, nodes);
  // Takes 12 and not 11: the vendor and product ids are the same, but the ports {4, 3} and the
  // serial, compared without regard to case, belong to node 12.
  EXPECT_EQ(devices[0].instance_id, 12u);
  EXPECT_EQ(devices[1].instance_id, 11u);
  EXPECT_EQ(devices[2].instance_id, 14u);
  // This device has the ids and ports of node 11 but another serial, so it keeps its number, as
  // does the next one.
  EXPECT_EQ(devices[3].instance_id, 0x0106u);
  EXPECT_EQ(devices[4].instance_id, 0x0107u);
  // This device matched node 11 above, so only the empty node list can explain the missing result.
  EXPECT_EQ(find_device_node(devices[1], {}), std::nullopt);
}

}  // namespace
