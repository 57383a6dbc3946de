/*
 * Serves listings from an in-memory port list, using up any scripted failures first. One mutex
 * guards the ports, the failure and the counters, so a test can change them while another thread
 * lists.
 */
#include "platform/serial/testing/fake_port_lister.hpp"

#include <algorithm>

namespace platform::serial::testing {

tl::expected<PortList, SerialError> FakePortLister::list_ports() {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so failed listings count too.
  ++calls_;
  if (failures_left_ > 0) {
    --failures_left_;
    return tl::unexpected(failure_);
  }
  return ports_;
}

void FakePortLister::set_ports(PortList ports) {
  std::lock_guard lock(mutex_);
  ports_ = std::move(ports);
}

void FakePortLister::add_port(PortInfo port) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(ports_.begin(), ports_.end(), [&](auto& p) { return p.name == port.name; });
  // Overwriting in place keeps the port's position in the list.
  if (it != ports_.end()) {
    *it = std::move(port);
  } else {
    ports_.push_back(std::move(port));
  }
}

void FakePortLister::remove_port(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::erase_if(ports_, [&](auto& p) { return p.name == name; });
}

void FakePortLister::fail_next(SerialError error, int count) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
  // Replaces what was pending instead of adding to it: 3 left, then a count of 1, leaves 1.
  failures_left_ = count;
}

int FakePortLister::list_calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::serial::testing
