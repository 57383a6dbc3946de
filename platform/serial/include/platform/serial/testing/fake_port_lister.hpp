#pragma once
// A port lister that tests (and the simulated devices) fill: ports come and go, and the next
// listings can be made to fail.
#include "platform/serial/port_lister.hpp"

#include <mutex>
#include <string>

namespace platform::serial::testing {

class FakePortLister final : public PortLister {
 public:
  tl::expected<PortList, SerialError> list_ports() override;

  void set_ports(PortList ports);
  void add_port(PortInfo port);      // replaces a port of the same name
  void remove_port(const std::string& name);
  // The next `count` listings fail with `error`.
  void fail_next(SerialError error, int count = 1);
  int list_calls() const;

 private:
  mutable std::mutex mutex_;
  PortList ports_;
  SerialError failure_;
  int failures_left_ = 0;
  int calls_ = 0;
};

}  // namespace platform::serial::testing
