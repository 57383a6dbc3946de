/*
 * Turns the system's device interface events into hotplug notices on a worker thread. post() only
 * queues an event and wakes the worker, so the posting thread never waits for a device listing.
 * The worker translates events in the order they came and drops those that lead to no device.
 */
#include "platform/usb/device_interface_watch.hpp"

#include <algorithm>

namespace platform::usb {

// For example, \\?\USB#VID_1234&PID_5678#ABC#{...} gives USB\VID_1234&PID_5678\ABC. A link of any
// other shape gives nothing.
std::optional<std::string> instance_id_from_interface_link(std::string_view link) {
  for (std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
    if (link.substr(0, prefix.size()) == prefix) {
      link.remove_prefix(prefix.size());
      break;
    }
  }
  // The interface class GUID closes the link: "#{...}".
  const auto guid = link.rfind("#{");
  // The npos test comes first, so the link is known not to be empty when back() reads it.
  if (guid == std::string_view::npos || link.back() != '}') return std::nullopt;
  std::string id(link.substr(0, guid));
  // bus#device#instance, with no "\" of its own
  if (std::count(id.begin(), id.end(), '#') != 2 || id.find('\\') != std::string::npos) return std::nullopt;
  std::replace(id.begin(), id.end(), '#', '\\');
  // Rejects an empty part, which shows as a separator at either end or as two in a row.
  if (id.front() == '\\' || id.back() == '\\' || id.find("\\\\") != std::string::npos) return std::nullopt;
  return id;
}

std::optional<HotplugNotice> DeviceInterfaceWatch::translate(const Env& env, const DeviceInterfaceEvent& event) {
  auto id = instance_id_from_interface_link(event.symbolic_link);
  if (!id) return std::nullopt;
  auto devinst = env.locate(*id);
  if (!devinst) return std::nullopt;
  // A removal needs only the node's number, since the device may no longer be listed. An arrival
  // needs the full record, so it is dropped when the listing fails or lacks the device.
  if (event.action == DeviceInterfaceEvent::Action::Removal) {
    HotplugNotice left;
    left.kind = HotplugNotice::Kind::Left;
    left.device.instance_id = *devinst;
    return left;
  }
  auto listed = env.list();
  if (!listed) return std::nullopt;
  for (auto& d : *listed) {
    if (d.instance_id == *devinst) return HotplugNotice{HotplugNotice::Kind::Arrived, std::move(d)};
  }
  return std::nullopt;
}

DeviceInterfaceWatch::DeviceInterfaceWatch(Env env, std::function<void(HotplugNotice)> notify)
    : env_(std::move(env)), notify_(std::move(notify)) {
  worker_ = std::thread([this] { run(); });
}

DeviceInterfaceWatch::~DeviceInterfaceWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The watch must not be destroyed from inside notify_, because the worker would then be joining
  // itself.
  if (worker_.joinable()) worker_.join();
}

void DeviceInterfaceWatch::post(DeviceInterfaceEvent event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
  }
  cv_.notify_all();
}

void DeviceInterfaceWatch::run() {
  for (;;) {
    DeviceInterfaceEvent event;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is read, so events still waiting at shutdown are dropped.
      if (stopping_) return;
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    if (auto notice = translate(env_, event)) notify_(std::move(*notice));
  }
}

}  // namespace platform::usb
