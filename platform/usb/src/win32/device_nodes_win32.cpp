// The configuration manager's USB device nodes: each present device's instance id, its DEVINST
// and its port chain, walked up through its hubs' nodes to the root hub.
#include "platform/usb/device_nodes.hpp"
#include "platform/usb/system_usb.hpp"
#include "win32_text.hpp"

#include <platform/os/usb_device_id.hpp>

#include <windows.h>
#include <cfgmgr32.h>

namespace platform::usb {

namespace {

std::optional<std::string> node_id(DEVINST node) {
  wchar_t buf[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(node, buf, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return std::nullopt;
  return win32::utf8(buf);
}

// For a USB device, the number of its port on the hub above it.
std::uint32_t node_address(DEVINST node) {
  DWORD value = 0;
  ULONG size = sizeof value;
  ULONG type = 0;
  if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_ADDRESS, &type, &value, &size, 0) != CR_SUCCESS ||
      type != REG_DWORD) {
    return 0;
  }
  return value;
}

std::vector<std::wstring> present_usb_instance_ids() {
  constexpr ULONG flags = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the list can grow between the two calls
    ULONG length = 0;
    if (CM_Get_Device_ID_List_SizeW(&length, L"USB", flags) != CR_SUCCESS || length == 0) return {};
    std::vector<wchar_t> buf(length + 1, L'\0');
    CONFIGRET cr = CM_Get_Device_ID_ListW(L"USB", buf.data(), length, flags);
    if (cr == CR_BUFFER_SMALL) continue;
    if (cr != CR_SUCCESS) return {};
    std::vector<std::wstring> ids;
    for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) ids.emplace_back(p);
    return ids;
  }
  return {};
}

std::vector<DeviceNode> present_usb_device_nodes() {
  std::vector<DeviceNode> nodes;
  for (const auto& wide_id : present_usb_instance_ids()) {
    const std::string id = win32::utf8(wide_id.c_str());
    if (platform::os::is_usb_root_hub(id) || platform::os::is_usb_composite_function(id)) continue;
    DEVINST node = 0;
    if (CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(wide_id.c_str()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
      continue;
    }
    std::vector<NodeStep> upwards{{id, node_address(node)}};
    DEVINST at = node;
    for (int depth = 0; depth < 16 && !platform::os::is_usb_root_hub(upwards.back().instance_id); ++depth) {
      DEVINST parent = 0;
      if (CM_Get_Parent(&parent, at, 0) != CR_SUCCESS) break;
      auto parent_id = node_id(parent);
      if (!parent_id) break;
      upwards.push_back({*parent_id, node_address(parent)});
      at = parent;
    }
    if (auto chain = port_chain_from(upwards)) nodes.push_back({id, static_cast<std::uint32_t>(node), *chain});
  }
  return nodes;
}

}  // namespace

void assign_system_instance_ids(std::vector<DeviceInfo>& devices) {
  assign_device_nodes(devices, present_usb_device_nodes());
}

}  // namespace platform::usb
