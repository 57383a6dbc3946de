/*
 * Finds matching USB devices and opens one as a reader and writer pair. open_usb_transport fills
 * in the application interface's class triple, open_usb_device wraps the link in a Transport, and
 * open_usb_link does the work in a fixed order: open, find the interface, claim it, select its
 * alternate setting, open both bulk endpoints, drain old input. Each piece is stored in a shared
 * Opened record as soon as it is acquired, and ReleaseGuard passes that record to the blocking
 * pool when the open ends.
 */
#include "marrowby_vi_client/transport/usb/open.hpp"

#include <platform/log/duration_text.hpp>
#include <platform/log/log.hpp>

#include <fmt/format.h>

namespace marrowby_vi_client::transport::usb {

namespace {

constexpr const char* kTarget = "marrowby_vi_client::transport::usb";


// What an open holds so far. Whatever is left when the open ends without success is released
// on the blocking pool, since the halves' release and the claim's release block.
struct Opened {
  std::shared_ptr<platform::usb::DeviceHandle> device;
  std::shared_ptr<platform::usb::ClaimedInterface> interface;
  std::unique_ptr<platform::usb::BulkEndpoint> out, in;
  std::unique_ptr<UsbWriter> writer;
  std::unique_ptr<UsbReader> reader;

  // Releases in the reverse order of acquisition: the halves that use the endpoints go first, then
  // the claim, then the device handle.
  ~Opened() {
    reader.reset();
    writer.reset();
    in.reset();
    out.reset();
    interface.reset();
    device.reset();
  }
};

class ReleaseGuard {
 public:
  ReleaseGuard(platform::runtime::Runtime& rt, std::shared_ptr<Opened> opened) : rt_(rt), opened_(std::move(opened)) {}
  ReleaseGuard(const ReleaseGuard&) = delete;
  ReleaseGuard& operator=(const ReleaseGuard&) = delete;
  ~ReleaseGuard() {
    if (!opened_) return;
    auto job = [held = std::move(opened_)]() mutable { held.reset(); };
    rt_.spawn_blocking(std::move(job)).detach();
  }

 private:
  platform::runtime::Runtime& rt_;
  std::shared_ptr<Opened> opened_;
};

// An absent string gives no field, so the log event leaves it out instead of showing an empty
// value.
std::optional<platform::log::Field> optional_field(std::string_view name, const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return platform::log::Field(name, *v);
}

// The first interface descriptor of the active configuration (alternate settings included)
// with the class triple. The Windows stack runs the first configuration only, so a match in
// another configuration could never be opened.
const platform::usb::InterfaceDescriptor* find_interface(const platform::usb::DeviceInfo& info, std::uint8_t c,
                                                         std::uint8_t s, std::uint8_t p) {
  // A device without an active configuration counts as having no match.
  const auto* config = info.active_config();
  if (!config) return nullptr;
  for (const auto& i : config->interfaces) {
    if (i.class_code == c && i.subclass == s && i.protocol == p) return &i;
  }
  return nullptr;
}

// Reads and discards input until the device is quiet for one read's time-out, a read fails, or one
// of the two limits is reached. A read error ends the drain without failing the open, so a lasting
// fault shows up in a later read.
asio::awaitable<void> flush_stale_data(UsbReader& reader, const UsbLinkConfig& config) {
  MVI_DEBUG(kTarget, "USB device flushing");
  // Bounded: a device that never stays quiet for one read's time-out cannot hold the open.
  auto end = std::chrono::steady_clock::now() + config.flush_max_time;
  for (std::size_t reads = 0; reads < config.flush_max_reads; ++reads) {
    MVI_DEBUG(kTarget, "Flush iteration...");
    // Each read waits for the shorter of its own time-out and the time left overall: with a 100 ms
    // time-out and 30 ms left, it waits 30 ms. Data that has already arrived is returned without a
    // look at the deadline, so for a device that keeps the queue full it is the read count that
    // ends the loop.
    auto deadline = std::min(std::chrono::steady_clock::now() + config.flush_read_timeout, end);
    // The 1024 limits what one call returns, not the transfer. A longer transfer is used up over
    // several iterations, each counted as a read.
    auto r = co_await reader.read_until(1024, deadline);
    if (!r) {
      MVI_DEBUG(kTarget, "Error waiting for completion", {"e", r.error().message()});
      break;
    }
    if (!*r) {
      MVI_DEBUG(kTarget, "Timeout waiting for completion",
                {"e", platform::log::format_duration_short(config.flush_read_timeout)});
      break;
    }
    // The count only: stale bytes can be an old reply holding secrets (network passwords).
    std::size_t n = (*r)->size();
    MVI_DEBUG(kTarget, "Flush iteration completed!...", {"n", n});
  }
  MVI_DEBUG(kTarget, "USB device flushed");
}

}  // namespace

// Keeps the devices whose vendor id and product id both match. An empty vector means that none was
// found, which is not an error.
asio::awaitable<tl::expected<std::vector<UsbDevice>, platform::usb::Error>> list_usb_devices(
    const platform::usb::UsbContext& usb) {
  auto listed = co_await usb.list_devices();
  if (!listed) {
    MVI_ERROR(kTarget, "Failed to list devices", {"e", listed.error().message()});
    co_return tl::unexpected(listed.error());
  }
  std::vector<UsbDevice> out;
  for (auto& info : *listed) {
    // Each listed device is traced, wanted or not, and this has to come before info is moved from.
    MVI_TRACE(kTarget, "USB Port Found: " + platform::usb::describe(info));
    if (info.vendor_id == VEHICLE_INTERFACE_VENDOR_ID && info.product_id == VEHICLE_INTERFACE_PRODUCT_ID) {
      out.emplace_back(std::move(info));
    }
  }
  co_return out;
}

asio::awaitable<tl::expected<UsbLink, UsbError>> open_usb_link(const platform::usb::UsbContext& usb, UsbDevice dev,
                                                               std::uint8_t class_code, std::uint8_t subclass,
                                                               std::uint8_t protocol, UsbLinkConfig config) {
  using Result = tl::expected<UsbLink, UsbError>;
  {
    platform::log::Fields fields{{"bus_id", dev.bus_id}};
    for (auto f : {optional_field("serial_number", dev.serial_number), optional_field("product_string", dev.product_string),
                   optional_field("manufacturer_string", dev.manufacturer_string)}) {
      if (f) fields.push_back(std::move(*f));
    }
    if (platform::log::enabled(platform::log::Level::Info, kTarget)) {
      platform::log::event(platform::log::Level::Info, kTarget, "Found Usb device", std::move(fields));
    }
  }
  auto opened = std::make_shared<Opened>();
  // Created before the first await, so each co_return below passes through the guard.
  ReleaseGuard guard(usb.runtime(), opened);

  // The open consumes this separate object, so dev stays usable for the log text and for the
  // no_interface error.
  platform::usb::DeviceInfo info = dev.info();
  auto device = co_await usb.open(std::move(info));
  if (!device) co_return Result(tl::unexpected(UsbError::usb(device.error())));
  opened->device = std::move(*device);
  MVI_DEBUG(kTarget, "USB device opened", {"device", usb_device_text(dev)});

  const auto* iface = find_interface(opened->device->info(), class_code, subclass, protocol);
  // Endpoints are taken by position, entry 0 as OUT and entry 1 as IN, so an interface with fewer
  // than two is reported like a missing one.
  if (!iface || iface->endpoints.size() < 2) co_return Result(tl::unexpected(UsbError::no_interface(dev)));
  // The addresses and numbers are copied out here, so nothing after the awaits below depends on
  // the descriptor pointer.
  const std::uint8_t ep_out = iface->endpoints[0].address;
  const std::uint8_t ep_in = iface->endpoints[1].address;
  const std::uint8_t number = iface->number;
  const std::uint8_t alternate = iface->alternate_setting;
  MVI_DEBUG(kTarget, fmt::format("ep_out: 0x{:x}, ep_in: 0x{:x}", ep_out, ep_in));

  // The claim gets a second reference. The one in opened stays, so a failed claim still leaves the
  // handle for the guard to release.
  std::shared_ptr<platform::usb::DeviceHandle> handle = opened->device;
  auto claimed = co_await usb.claim_interface(std::move(handle), number);
  if (!claimed) co_return Result(tl::unexpected(UsbError::usb(claimed.error())));
  opened->interface = std::move(*claimed);
  // Endpoints belong to an alternate setting, so the right one must be selected before they are
  // opened. If the match is on setting 1 and the claim is on 0, the request is sent; if both are
  // 0, it is skipped.
  if (alternate != opened->interface->alternate_setting()) {
    std::shared_ptr<platform::usb::ClaimedInterface> claim = opened->interface;
    auto selected = co_await usb.set_alternate_setting(std::move(claim), alternate);
    if (!selected) co_return Result(tl::unexpected(UsbError::usb(selected.error())));
  }
  MVI_DEBUG(kTarget, "USB device claimed", {"interface", fmt::format("{} (alternate setting {})", number, alternate)});

  auto out = opened->interface->open_bulk_endpoint(ep_out, platform::usb::Direction::Out);
  if (!out) co_return Result(tl::unexpected(UsbError::usb(out.error())));
  opened->writer = std::make_unique<UsbWriter>(std::move(*out), opened->interface, config);
  auto in = opened->interface->open_bulk_endpoint(ep_in, platform::usb::Direction::In);
  if (!in) co_return Result(tl::unexpected(UsbError::usb(in.error())));
  opened->reader = std::make_unique<UsbReader>(std::move(*in), opened->interface, config);

  // The drain needs the reader, and it runs before the link is handed out so that bytes left from
  // earlier use are not taken for replies.
  co_await flush_stale_data(*opened->reader, config);

  UsbLink link{std::move(opened->reader), std::move(opened->writer)};
  // Reader and writer each hold their own reference to the claim, so these resets do not end it.
  // With the halves moved out as well, the guard's job finds nothing left to release.
  opened->interface.reset();
  opened->device.reset();
  co_return Result(std::move(link));
}

// Opens the link, then gives both halves to a Transport on the context's runtime. A failed open is
// passed on unchanged and no Transport is made.
asio::awaitable<tl::expected<Transport, UsbError>> open_usb_device(const platform::usb::UsbContext& usb, UsbDevice dev,
                                                                   std::uint8_t class_code, std::uint8_t subclass,
                                                                   std::uint8_t protocol, UsbLinkConfig config) {
  auto op = open_usb_link(usb, std::move(dev), class_code, subclass, protocol, config);
  auto link = co_await std::move(op);
  if (!link) co_return tl::unexpected(std::move(link.error()));
  co_return Transport::create(usb.runtime(), std::move(link->reader), std::move(link->writer));
}

asio::awaitable<tl::expected<Transport, UsbError>> open_usb_transport(const platform::usb::UsbContext& usb, UsbDevice dev,
                                                                      UsbLinkConfig config) {
  auto op = open_usb_device(usb, std::move(dev), APPLICATION_INTERFACE_CLASS, APPLICATION_INTERFACE_SUBCLASS,
                            APPLICATION_INTERFACE_PROTOCOL, config);
  auto transport = co_await std::move(op);
  co_return transport;
}

// Drops both halves on the blocking pool, reader first. Their destructors block while they wait
// for transfers to come back, and the writer's also flushes, so they should not run on an executor
// thread. The job is detached, so the caller gets no sign of when the release is done.
void release_on_blocking_pool(platform::runtime::Runtime& rt, UsbLink link) {
  auto held = std::make_shared<UsbLink>(std::move(link));
  auto job = [held = std::move(held)]() mutable {
    held->reader.reset();
    held->writer.reset();
  };
  rt.spawn_blocking(std::move(job)).detach();
}

}  // namespace marrowby_vi_client::transport::usb
