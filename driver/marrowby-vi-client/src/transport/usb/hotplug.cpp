/*
 * Turns the USB context's hot-plug callback into events that a coroutine can await. The registered
 * callback puts each notice into an unbounded channel, and next takes them out one at a time.
 */
#include "marrowby_vi_client/transport/usb/hotplug.hpp"

namespace marrowby_vi_client::transport::usb {

tl::expected<HotplugWatch, platform::usb::Error> HotplugWatch::create(const platform::usb::UsbContext& usb) {
  auto [tx, rx] = platform::runtime::unbounded_channel<HotplugEvent>();
  auto registration = usb.watch_hotplug([tx = std::move(tx)](platform::usb::HotplugNotice notice) mutable {
    if (notice.kind == platform::usb::HotplugNotice::Kind::Arrived) {
      tx.send_now(HotplugEvent{HotplugEvent::Arrived{UsbDevice(std::move(notice.device))}});
    } else {
      // A departure is reported by instance id alone, while an arrival hands over the device
      // record.
      tx.send_now(HotplugEvent{HotplugEvent::Left{notice.device.instance_id}});
    }
  });
  if (!registration) return tl::unexpected(registration.error());
  HotplugWatch watch;
  watch.events_ = std::move(rx);
  watch.registration_ = std::move(*registration);
  return watch;
}

asio::awaitable<std::optional<HotplugEvent>> HotplugWatch::next() {
  auto e = co_await events_.recv();
  co_return e;
}

}  // namespace marrowby_vi_client::transport::usb
