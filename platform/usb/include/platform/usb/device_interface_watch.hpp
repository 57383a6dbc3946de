#pragma once
// Hotplug where the USB access library has none (Windows): the system reports USB device
// interfaces arriving and leaving by their symbolic links, and this watch turns each report
// into the HotplugNotice the libusb watch gives. The system's callback only posts; a thread of
// the watch locates the device's node, lists for an arrival's record and notifies, in order.
#include "platform/usb/error.hpp"
#include "platform/usb/hotplug_notice.hpp"

#include <tl/expected.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::usb {

struct DeviceInterfaceEvent {
  enum class Action : std::uint8_t { Arrival, Removal };
  Action action = Action::Arrival;
  std::string symbolic_link;  // "\\?\USB#VID_303A&PID_834E#<serial>#{a5dcbf10-...}"
};

// The device instance id behind a device interface's symbolic link:
// "\\?\USB#VID_303A&PID_834E#ABC#{a5dcbf10-6530-11d2-901f-00c04fb951ed}" gives
// "USB\VID_303A&PID_834E\ABC". Nothing for a link of another form.
std::optional<std::string> instance_id_from_interface_link(std::string_view link);

class DeviceInterfaceWatch final : public HotplugRegistration {
 public:
  struct Env {
    // The node number (DEVINST) of a device instance id, present or just removed.
    std::function<std::optional<std::uint32_t>(const std::string& instance_id)> locate;
    // The backend's listing, whose records carry node numbers as instance ids.
    std::function<tl::expected<std::vector<DeviceInfo>, Error>()> list;
  };

  // An arrival becomes the listed record of the arrived node; a removal becomes a departure
  // naming the node. Nothing when the link names no device, its node cannot be found, or an
  // arrival is not (or no longer) in the listing.
  static std::optional<HotplugNotice> translate(const Env& env, const DeviceInterfaceEvent& event);

  DeviceInterfaceWatch(Env env, std::function<void(HotplugNotice)> notify);
  // Stops the thread; events still queued are dropped. The system must have stopped posting.
  ~DeviceInterfaceWatch() override;
  DeviceInterfaceWatch(const DeviceInterfaceWatch&) = delete;
  DeviceInterfaceWatch& operator=(const DeviceInterfaceWatch&) = delete;

  // From any thread; never blocks on the translation.
  void post(DeviceInterfaceEvent event);

 private:
  void run();
  Env env_;
  std::function<void(HotplugNotice)> notify_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<DeviceInterfaceEvent> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform::usb
