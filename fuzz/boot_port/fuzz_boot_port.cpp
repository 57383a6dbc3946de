// Serial port listings and the MAC address read from a port's USB serial number: any names,
// types, IDs and serial texts. A MAC that parses writes back to a text that parses to itself,
// and the port picked for a MAC is a listed USB Serial/JTAG port whose serial is that MAC.
#include "marrowby_vi_client/reflash/boot_port.hpp"

#include <cstdlib>
#include <string>

namespace rf = marrowby_vi_client::reflash;
using platform::serial::PortInfo;
using platform::serial::PortType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  rf::MacAddress wanted;
  std::copy_n(data, 6, wanted.bytes.begin());
  platform::serial::PortList ports;
  // The rest: entries of [flags][name length][serial length][name][serial].
  std::size_t at = 6;
  while (at + 3 <= size && ports.size() < 16) {
    const std::uint8_t flags = data[at];
    const std::size_t name_len = std::min<std::size_t>(data[at + 1] % 24, size - at - 3);
    const std::size_t serial_len = std::min<std::size_t>(data[at + 2] % 40, size - at - 3 - name_len);
    at += 3;
    std::string name(reinterpret_cast<const char*>(data + at), name_len);
    at += name_len;
    std::string serial(reinterpret_cast<const char*>(data + at), serial_len);
    at += serial_len;
    if (flags & 1) name = "/dev/tty." + name;
    if (flags & 2) name = "/dev/cu." + name;
    if (flags & 4) serial = wanted.text();
    PortInfo p = PortInfo::usb_port(name, flags & 8 ? 0x303A : 0x10C4, flags & 16 ? 0x1001 : 0xEA60,
                                    flags & 32 ? std::nullopt : std::optional<std::string>(serial));
    if (flags & 64) p.type = PortType::Native;
    if (flags & 128) p.usb.reset();
    ports.push_back(std::move(p));

    if (auto mac = rf::parse_mac_serial(serial)) {
      auto again = rf::parse_mac_serial(mac->text());
      if (!again || *again != *mac) std::abort();
    }
  }
  if (auto picked = rf::pick_boot_mode_port(ports, wanted)) {
    bool found = false;
    for (const auto& p : ports) {
      if (p.name != *picked || p.type != PortType::Usb || !p.usb || !p.usb->serial_number) continue;
      if (p.usb->vendor_id != rf::kBootPortVendorId || p.usb->product_id != rf::kBootPortProductId) continue;
      auto mac = rf::parse_mac_serial(*p.usb->serial_number);
      found = found || (mac && *mac == wanted);
    }
    if (!found) std::abort();
  }
  return 0;
}
