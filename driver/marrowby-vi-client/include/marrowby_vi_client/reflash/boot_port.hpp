#pragma once
// Finding the serial port of a board in its boot mode: the chip's own USB Serial/JTAG port
// reports the board's MAC address as its USB serial number.
#include "marrowby_vi_client/reflash/mac_address.hpp"
#include "platform/serial/port_lister.hpp"

#include <optional>
#include <string>

namespace marrowby_vi_client::reflash {

inline constexpr std::uint16_t kBootPortVendorId = 0x303A;
inline constexpr std::uint16_t kBootPortProductId = 0x1001;

// The name of the port that belongs to `mac`, none when no listed port does, or the listing's
// error. Blocking: run it on the blocking pool.
tl::expected<std::optional<std::string>, platform::serial::SerialError> find_boot_mode_port(
    platform::serial::PortLister& ports, const MacAddress& mac);

// The same search over a listing already made.
std::optional<std::string> pick_boot_mode_port(const platform::serial::PortList& ports, const MacAddress& mac);

}  // namespace marrowby_vi_client::reflash
