#pragma once
// The USB access layer a backend implements: listing, opening, claiming, alternate settings,
// bulk pipes and a hotplug watch. libusb is the real backend; the simulated bus in testkit is
// the other. Every call here may block: run them on the runtime's blocking pool (UsbContext).
#include "platform/usb/descriptors.hpp"
#include "platform/usb/error.hpp"
#include "platform/usb/hotplug_notice.hpp"
#include "platform/usb/transfer.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::usb {

class ClaimedInterface;

// An opened device. Releasing the last share closes it.
class DeviceHandle : public std::enable_shared_from_this<DeviceHandle> {
 public:
  virtual ~DeviceHandle() = default;
  virtual const DeviceInfo& info() const = 0;
  // Claims interface `number` of the active configuration (its alternate setting 0).
  tl::expected<std::shared_ptr<ClaimedInterface>, Error> claim_interface(std::uint8_t number);

 protected:
  struct BackendClaim {
    virtual ~BackendClaim() = default;  // releases the claim
    virtual tl::expected<void, Error> set_alternate_setting(std::uint8_t number, std::uint8_t alt) = 0;
    virtual tl::expected<std::unique_ptr<BackendPipe>, Error> open_pipe(const EndpointDescriptor& ep) = 0;
  };
  virtual tl::expected<std::unique_ptr<BackendClaim>, Error> claim(std::uint8_t number) = 0;
  friend class ClaimedInterface;
};

// A claimed interface; it keeps its device open. Releasing the last share releases the claim.
class ClaimedInterface {
 public:
  ~ClaimedInterface();
  std::uint8_t number() const { return number_; }
  std::uint8_t alternate_setting() const { return alternate_; }
  const DeviceInfo& device() const { return device_->info(); }
  // The descriptor of the current alternate setting in the active configuration, if any.
  const InterfaceDescriptor* current_descriptor() const;

  tl::expected<void, Error> set_alternate_setting(std::uint8_t alt);
  // Opens endpoint `address` of the current alternate setting as a bulk endpoint of the given
  // direction. Refused: no such endpoint on the interface, the other direction, not bulk, or a
  // maximum packet size of 0 (no transfer size can be made from it).
  tl::expected<std::unique_ptr<BulkEndpoint>, Error> open_bulk_endpoint(std::uint8_t address, Direction direction);

 private:
  friend class DeviceHandle;
  ClaimedInterface(std::shared_ptr<DeviceHandle> device, std::uint8_t number,
                   std::unique_ptr<DeviceHandle::BackendClaim> claim)
      : device_(std::move(device)), number_(number), claim_(std::move(claim)) {}
  std::shared_ptr<DeviceHandle> device_;
  std::uint8_t number_;
  std::uint8_t alternate_ = 0;
  std::unique_ptr<DeviceHandle::BackendClaim> claim_;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  virtual tl::expected<std::vector<DeviceInfo>, Error> list_devices() = 0;
  virtual tl::expected<std::shared_ptr<DeviceHandle>, Error> open(const DeviceInfo& device) = 0;
  // `notify` is called from a backend thread for every arrival and departure, in order.
  virtual tl::expected<std::unique_ptr<HotplugRegistration>, Error> watch_hotplug(
      std::function<void(HotplugNotice)> notify) = 0;
};

}  // namespace platform::usb
