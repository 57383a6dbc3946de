/*
 * Picks, from the listed serial ports, the one where a board with a given MAC address waits in
 * boot mode. USB ports are filtered by vendor and product ID, their serial numbers are parsed as
 * MACs, and listings with the same MAC are merged before the match.
 */
#include "marrowby_vi_client/reflash/boot_port.hpp"

#include <algorithm>
#include <vector>

namespace marrowby_vi_client::reflash {

std::optional<std::string> pick_boot_mode_port(const platform::serial::PortList& ports, const MacAddress& mac) {
  struct Entry {
    MacAddress mac;
    std::string port;
  };
  std::vector<Entry> seen;
  for (const auto& p : ports) {
    if (p.type != platform::serial::PortType::Usb || !p.usb) continue;
    if (p.usb->vendor_id != kBootPortVendorId || p.usb->product_id != kBootPortProductId) continue;
    if (!p.usb->serial_number || p.usb->serial_number->empty()) continue;
    auto m = parse_mac_serial(*p.usb->serial_number);
    if (!m) continue;
    // If /dev/tty.x comes first, the later listing replaces it; if /dev/cu.x comes first, it
    // stays.
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Entry& e) { return e.mac == *m; });
    if (it == seen.end()) {
      seen.push_back({*m, p.name});
    } else if (it->port.size() > 8 && it->port.starts_with("/dev/tty.")) {
      // macOS lists each port twice; the call-out device (/dev/cu.*) is the one to open.
      it->port = p.name;
    }
  }
  for (auto& e : seen) {
    if (e.mac == mac) return e.port;
  }
  return std::nullopt;
}

tl::expected<std::optional<std::string>, platform::serial::SerialError> find_boot_mode_port(
    platform::serial::PortLister& ports, const MacAddress& mac) {
  auto listed = ports.list_ports();
  // A failed listing is an error, while an empty optional means the board isn't there yet.
  if (!listed) return tl::unexpected(listed.error());
  return pick_boot_mode_port(*listed, mac);
}

}  // namespace marrowby_vi_client::reflash
