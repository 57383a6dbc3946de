#pragma once
// The USB layer as tasks use it: a backend plus the runtime whose blocking pool runs the
// backend's blocking calls (listing, opening, claiming, alternate settings).
#include "platform/usb/backend.hpp"

#include <platform/runtime/runtime.hpp>

#include <asio/awaitable.hpp>

#include <memory>

namespace platform::usb {

class UsbContext {
 public:
  // `runtime` must outlive the context and everything opened through it.
  UsbContext(std::shared_ptr<UsbBackend> backend, runtime::Runtime& runtime)
      : backend_(std::move(backend)), runtime_(&runtime) {}

  UsbBackend& backend() const { return *backend_; }
  runtime::Runtime& runtime() const { return *runtime_; }

  asio::awaitable<tl::expected<std::vector<DeviceInfo>, Error>> list_devices() const;
  asio::awaitable<tl::expected<std::shared_ptr<DeviceHandle>, Error>> open(DeviceInfo device) const;
  asio::awaitable<tl::expected<std::shared_ptr<ClaimedInterface>, Error>> claim_interface(
      std::shared_ptr<DeviceHandle> device, std::uint8_t number) const;
  asio::awaitable<tl::expected<void, Error>> set_alternate_setting(std::shared_ptr<ClaimedInterface> iface,
                                                                   std::uint8_t alt) const;
  tl::expected<std::unique_ptr<HotplugRegistration>, Error> watch_hotplug(
      std::function<void(HotplugNotice)> notify) const {
    return backend_->watch_hotplug(std::move(notify));
  }

 private:
  std::shared_ptr<UsbBackend> backend_;
  runtime::Runtime* runtime_;
};

}  // namespace platform::usb
