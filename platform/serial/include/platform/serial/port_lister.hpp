#pragma once
// Listing the serial ports of the PC. Blocking: run it on the blocking pool.
#include "platform/serial/port_info.hpp"
#include "platform/serial/serial_error.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <vector>

namespace platform::serial {

using PortList = std::vector<PortInfo>;

class PortLister {
 public:
  virtual ~PortLister() = default;
  virtual tl::expected<PortList, SerialError> list_ports() = 0;
};

// The system's ports: through libserialport on Linux, SetupAPI's Ports class on Windows.
class SystemPortLister final : public PortLister {
 public:
  tl::expected<PortList, SerialError> list_ports() override;
};

std::shared_ptr<PortLister> system_port_lister();

}  // namespace platform::serial
