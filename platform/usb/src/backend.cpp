/*
 * Turns an open device into claimed interfaces, and those into bulk endpoints, while the backend's
 * claim and pipe objects do the actual USB work. A claimed interface holds a share of its device,
 * so the device stays open at least as long as the claim. The alternate setting last selected with
 * success decides which descriptor, and so which endpoints, later lookups see.
 */
#include "platform/usb/backend.hpp"

#include <fmt/format.h>

namespace platform::usb {

tl::expected<std::shared_ptr<ClaimedInterface>, Error> DeviceHandle::claim_interface(std::uint8_t number) {
  auto claim = this->claim(number);
  if (!claim) return tl::unexpected(claim.error());
  // shared_from_this() works only on a handle that a shared_ptr already owns.
  return std::shared_ptr<ClaimedInterface>(new ClaimedInterface(shared_from_this(), number, std::move(*claim)));
}

ClaimedInterface::~ClaimedInterface() {
  claim_.reset();   // releases the claim while the device is still open
  device_.reset();  // then the device, if this was its last share
}

const InterfaceDescriptor* ClaimedInterface::current_descriptor() const {
  const ConfigurationDescriptor* config = device_->info().active_config();
  if (!config) return nullptr;
  for (const auto& i : config->interfaces) {
    if (i.number == number_ && i.alternate_setting == alternate_) return &i;
  }
  return nullptr;
}

tl::expected<void, Error> ClaimedInterface::set_alternate_setting(std::uint8_t alt) {
  auto r = claim_->set_alternate_setting(number_, alt);
  // Recorded only on success: after a refused request, lookups go on using the earlier setting.
  if (r) alternate_ = alt;
  return r;
}

tl::expected<std::unique_ptr<BulkEndpoint>, Error> ClaimedInterface::open_bulk_endpoint(std::uint8_t address,
                                                                                        Direction direction) {
  // Only the current alternate setting is searched. An endpoint that exists just in another
  // setting gets the same "does not exist" error until that setting is selected, and so does every
  // address when the device has no active configuration.
  const InterfaceDescriptor* iface = current_descriptor();
  const EndpointDescriptor* found = nullptr;
  if (iface) {
    for (const auto& e : iface->endpoints) {
      if (e.address == address) found = &e;
    }
  }
  if (!found) {
    return tl::unexpected(Error::make(Error::Kind::InvalidArgument, "specified endpoint does not exist on this interface"));
  }
  if (found->direction() != direction) {
    return tl::unexpected(Error::make(Error::Kind::InvalidArgument, "incorrect endpoint direction"));
  }
  if (found->transfer_type() != TransferType::Bulk) {
    return tl::unexpected(Error::make(Error::Kind::InvalidArgument, "incorrect endpoint type"));
  }
  if (found->max_packet_size == 0) {
    return tl::unexpected(Error::make(Error::Kind::InvalidArgument,
                                      fmt::format("endpoint 0x{:02x} reports a maximum packet size of 0", address)));
  }
  auto pipe = claim_->open_pipe(*found);
  if (!pipe) return tl::unexpected(pipe.error());
  return std::make_unique<BulkEndpoint>(*found, std::move(*pipe));
}

}  // namespace platform::usb
