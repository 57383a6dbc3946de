/*
 * Lets coroutines await the backend's blocking USB calls. Each method packs its arguments into a
 * job, hands it to the runtime's spawn_blocking and joins the handle. The backend's own errors
 * pass through unchanged, while a job that ended without a value becomes an Error of kind Other.
 */
#include "platform/usb/context.hpp"

namespace platform::usb {

namespace {
// A blocking job that ended without a value (the runtime shut down, or it threw).
Error join_failure(const runtime::JoinError& e) {
  return Error::make(Error::Kind::Other, e.message());
}

}  // namespace

asio::awaitable<tl::expected<std::vector<DeviceInfo>, Error>> UsbContext::list_devices() const {
  // Captures a copy of backend_ instead of `this`, so the job does not depend on the context
  // object while it runs.
  std::function<tl::expected<std::vector<DeviceInfo>, Error>()> job = [backend = backend_] {
    return backend->list_devices();
  };
  auto handle = runtime_->spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  // There are two layers of result: `joined` tells whether the job produced a value, and that
  // value is itself an expected holding the USB outcome.
  if (!joined) co_return tl::unexpected(join_failure(joined.error()));
  co_return std::move(*joined);
}

asio::awaitable<tl::expected<std::shared_ptr<DeviceHandle>, Error>> UsbContext::open(DeviceInfo device) const {
  std::function<tl::expected<std::shared_ptr<DeviceHandle>, Error>()> job =
      [backend = backend_, device = std::move(device)] { return backend->open(device); };
  auto handle = runtime_->spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) co_return tl::unexpected(join_failure(joined.error()));
  co_return std::move(*joined);
}

asio::awaitable<tl::expected<std::shared_ptr<ClaimedInterface>, Error>> UsbContext::claim_interface(
    std::shared_ptr<DeviceHandle> device, std::uint8_t number) const {
  // The job's share of the device keeps it open until the claim attempt has ended, even if the
  // caller drops its own.
  std::function<tl::expected<std::shared_ptr<ClaimedInterface>, Error>()> job = [device, number] {
    return device->claim_interface(number);
  };
  auto handle = runtime_->spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) co_return tl::unexpected(join_failure(joined.error()));
  co_return std::move(*joined);
}

asio::awaitable<tl::expected<void, Error>> UsbContext::set_alternate_setting(std::shared_ptr<ClaimedInterface> iface,
                                                                             std::uint8_t alt) const {
  std::function<tl::expected<void, Error>()> job = [iface, alt] { return iface->set_alternate_setting(alt); };
  auto handle = runtime_->spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) co_return tl::unexpected(join_failure(joined.error()));
  co_return *joined;
}

}  // namespace platform::usb
