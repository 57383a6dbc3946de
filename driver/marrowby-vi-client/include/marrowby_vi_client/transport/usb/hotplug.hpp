#pragma once
// USB arrivals and departures, in order, as a stream a task awaits.
#include "marrowby_vi_client/transport/usb/usb_device.hpp"

#include <platform/runtime/channel.hpp>
#include <platform/usb/context.hpp>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace marrowby_vi_client::transport::usb {

struct HotplugEvent {
  struct Arrived {
    UsbDevice device;
  };
  struct Left {
    std::uint32_t instance_id = 0;
  };
  std::variant<Arrived, Left> value;
};

class HotplugWatch {
 public:
  // Registers with the USB layer; fails where the system offers no hotplug events.
  static tl::expected<HotplugWatch, platform::usb::Error> create(const platform::usb::UsbContext& usb);

  HotplugWatch(HotplugWatch&&) noexcept = default;
  HotplugWatch& operator=(HotplugWatch&&) noexcept = default;
  // Unregisters.
  ~HotplugWatch() = default;

  // The next event; nothing once the watch has ended. Safe to abandon.
  asio::awaitable<std::optional<HotplugEvent>> next();

 private:
  HotplugWatch() = default;
  platform::runtime::Receiver<HotplugEvent> events_;
  // Declared last: unregistered first.
  std::unique_ptr<platform::usb::HotplugRegistration> registration_;
};

}  // namespace marrowby_vi_client::transport::usb
