/*
 * Runs device listing, opening, bulk transfers and hotplug over one libusb context, whose events
 * are handled on a thread of LibusbBackend. An opened device, its claims and its pipes share one
 * HandleOwner, which in turn holds a share of the backend, so the context outlives the handles
 * opened on it. Once a transfer is submitted, its completion callback owns its memory and passes
 * the outcome to `done`. A pipe destroyed while transfers are still running marks the owner, and
 * handle and context are then kept for good.
 */
#include "platform/usb/libusb_backend.hpp"
#include "platform/usb/system_usb.hpp"

#include <platform/log/log.hpp>
#include <platform/runtime/runtime.hpp>

#include <fmt/format.h>
#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace platform::usb {

namespace {

constexpr const char* kTarget = "platform::usb";

// A code that is not listed stays Other. With `what` given, the text is "could not open the
// device: " followed by libusb's own words, for example; without it, libusb's words stand alone.
Error from_libusb(int code, std::string_view what) {
  Error::Kind kind = Error::Kind::Other;
  switch (code) {
    case LIBUSB_ERROR_IO: kind = Error::Kind::Io; break;
    case LIBUSB_ERROR_INVALID_PARAM: kind = Error::Kind::InvalidArgument; break;
    case LIBUSB_ERROR_ACCESS: kind = Error::Kind::Access; break;
    case LIBUSB_ERROR_NO_DEVICE: kind = Error::Kind::NoDevice; break;
    case LIBUSB_ERROR_NOT_FOUND: kind = Error::Kind::NotFound; break;
    case LIBUSB_ERROR_BUSY: kind = Error::Kind::Busy; break;
    case LIBUSB_ERROR_TIMEOUT: kind = Error::Kind::Timeout; break;
    case LIBUSB_ERROR_OVERFLOW: kind = Error::Kind::Overflow; break;
    case LIBUSB_ERROR_PIPE: kind = Error::Kind::Stall; break;
    case LIBUSB_ERROR_NOT_SUPPORTED: kind = Error::Kind::NotSupported; break;
    default: break;
  }
  std::string text = what.empty() ? std::string(libusb_strerror(code))
                                  : fmt::format("{}: {}", what, libusb_strerror(code));
  // libusb's own codes are not the system's, so no os_code is carried.
  return Error::make(kind, std::move(text));
}

std::optional<std::string> string_descriptor(libusb_device_handle* h, std::uint8_t index) {
  // In a USB descriptor, string index 0 means that the device has no such string.
  if (!h || index == 0) return std::nullopt;
  // A string descriptor is at most 255 bytes long, a header of 2 bytes and then 2 bytes per
  // character, so its 126 characters at most fit here.
  unsigned char buf[256];
  int n = libusb_get_string_descriptor_ascii(h, index, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

Speed speed_of(int s) {
  switch (s) {
    case LIBUSB_SPEED_LOW: return Speed::Low;
    case LIBUSB_SPEED_FULL: return Speed::Full;
    case LIBUSB_SPEED_HIGH: return Speed::High;
    // Both SuperSpeed grades are reported as Super.
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS: return Speed::Super;
    default: return Speed::Unknown;
  }
}

// Bus 1 and address 5 give "1:5". open() rebuilds this text to find a listed device again, so
// records and open() must use the same form. A device plugged in again usually gets a new address,
// and its old record then no longer finds it.
std::string path_of(std::uint8_t bus, std::uint8_t address) { return fmt::format("{}:{}", bus, address); }

// Reads the record of one device. Opening it for the strings may fail (permissions); the
// strings are then absent.
DeviceInfo read_info(libusb_device* dev, bool with_strings) {
  DeviceInfo info;
  libusb_device_descriptor dd{};
  libusb_get_device_descriptor(dev, &dd);
  info.vendor_id = dd.idVendor;
  info.product_id = dd.idProduct;
  info.bcd_device = dd.bcdDevice;
  info.bus_number = libusb_get_bus_number(dev);
  info.address = libusb_get_device_address(dev);
  info.bus_id = std::to_string(info.bus_number);
  info.instance_id = linux_instance_id(info.bus_number, info.address);
  info.speed = speed_of(libusb_get_device_speed(dev));
  info.backend_path = path_of(info.bus_number, info.address);
  // USB nests hubs no deeper than seven tiers, so eight entries are enough. An error or a count of
  // 0, as for a root hub, leaves the chain empty.
  std::uint8_t ports[8];
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (n > 0) info.port_chain.assign(ports, ports + n);
  for (std::uint8_t c = 0; c < dd.bNumConfigurations; ++c) {
    libusb_config_descriptor* cd = nullptr;
    // A configuration that cannot be read is skipped, so positions in the list need not match
    // libusb's indexes; lookups go by value instead.
    if (libusb_get_config_descriptor(dev, c, &cd) != 0 || !cd) continue;
    ConfigurationDescriptor config;
    config.value = cd->bConfigurationValue;
    for (int i = 0; i < cd->bNumInterfaces; ++i) {
      const libusb_interface& itf = cd->interface[i];
      // Each alternate setting becomes an entry of its own in one flat list: interface 1 with
      // settings 0 and 1 gives two entries with number 1.
      for (int a = 0; a < itf.num_altsetting; ++a) {
        const libusb_interface_descriptor& id = itf.altsetting[a];
        InterfaceDescriptor d;
        d.number = id.bInterfaceNumber;
        d.alternate_setting = id.bAlternateSetting;
        d.class_code = id.bInterfaceClass;
        d.subclass = id.bInterfaceSubClass;
        d.protocol = id.bInterfaceProtocol;
        for (int e = 0; e < id.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ed = id.endpoint[e];
          d.endpoints.push_back({ed.bEndpointAddress, ed.bmAttributes, ed.wMaxPacketSize});
        }
        config.interfaces.push_back(std::move(d));
      }
    }
    info.configurations.push_back(std::move(config));
    // Everything needed has been copied into `config` by now, so libusb's descriptor can go.
    libusb_free_config_descriptor(cd);
  }
  libusb_config_descriptor* active = nullptr;
  if (libusb_get_active_config_descriptor(dev, &active) == 0 && active) {
    info.active_configuration = active->bConfigurationValue;
    libusb_free_config_descriptor(active);
  } else if (!info.configurations.empty()) {
    // When libusb gives no active configuration, the first one read is taken, so that
    // active_config() still finds an entry.
    info.active_configuration = info.configurations.front().value;
  }
  // Reading strings means opening the device and sending it requests, so a departure is read
  // without them.
  if (with_strings) {
    libusb_device_handle* h = nullptr;
    if (libusb_open(dev, &h) == 0) {
      info.serial_number = string_descriptor(h, dd.iSerialNumber);
      info.manufacturer_string = string_descriptor(h, dd.iManufacturer);
      info.product_string = string_descriptor(h, dd.iProduct);
      libusb_close(h);
    }
  }
  return info;
}

// A handle kept alive by pipes whose transfers never came back: closing the device under
// running transfers is undefined, so such a handle is deliberately never closed.
struct HandleOwner {
  std::shared_ptr<void> context;  // keeps libusb running while the handle is open
  libusb_device_handle* handle = nullptr;
  // Set by a pipe's destructor while that pipe still holds its share of the owner, so ~HandleOwner
  // is sure to see it.
  std::atomic<bool> leak{false};
  ~HandleOwner() {
    // The share of the context moves into a heap object that is never deleted. The backend is
    // therefore never destroyed, and its event thread goes on serving completions that come late.
    if (leak.load()) {
      // Transfers still refer to the handle and the context: keep both for good.
      new std::shared_ptr<void>(std::move(context));
      return;
    }
    // The destructor's body runs before the members are destroyed, so the handle is closed before
    // the share of the context is dropped.
    if (handle) libusb_close(handle);
  }
};

// Shared by a pipe and the contexts of its transfers, so a completion that arrives after the pipe
// is gone still finds the mutex and the set. `live` holds a transfer from just before its
// submission until its completion.
struct PipeState {
  std::mutex mutex;
  std::set<libusb_transfer*> live;
};

// What one transfer needs while it runs. libusb holds a pointer into `buffer`, so the vector must
// not be resized or moved until the transfer has ended. on_transfer deletes the context, or
// submit() does when libusb refuses the transfer.
struct TransferContext {
  std::shared_ptr<PipeState> pipe;
  std::vector<std::uint8_t> buffer;
  CompletionFn done;
};

// libusb calls this while handling events, once for each submitted transfer, however it ended. It
// turns the status into an outcome, takes the buffer and `done` out of the context, frees both
// allocations and reports last.
void LIBUSB_CALL on_transfer(libusb_transfer* t) {
  auto* ctx = static_cast<TransferContext*>(t->user_data);
  TransferOutcome out;
  // Filled in whatever the status, so bytes moved before a cancellation or failure are still
  // counted.
  out.actual_length = static_cast<std::size_t>(t->actual_length);
  switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED: out.status = TransferStatus::Completed; break;
    case LIBUSB_TRANSFER_CANCELLED: out.status = TransferStatus::Cancelled; break;
    case LIBUSB_TRANSFER_NO_DEVICE:
      out.status = TransferStatus::Failed;
      out.error = Error::make(Error::Kind::NoDevice, "device disconnected");
      break;
    case LIBUSB_TRANSFER_STALL:
      out.status = TransferStatus::Failed;
      out.error = Error::make(Error::Kind::Stall, "endpoint stalled");
      break;
    case LIBUSB_TRANSFER_OVERFLOW:
      out.status = TransferStatus::Failed;
      out.error = Error::make(Error::Kind::Overflow, "device sent more data than requested");
      break;
    case LIBUSB_TRANSFER_TIMED_OUT:
      out.status = TransferStatus::Failed;
      out.error = Error::make(Error::Kind::Timeout, "transfer timed out");
      break;
    // Takes LIBUSB_TRANSFER_ERROR and any status not named above.
    default:
      out.status = TransferStatus::Failed;
      out.error = Error::make(Error::Kind::Io, "transfer failed");
      break;
  }
  {
    // The transfer leaves the set before it is freed. cancel_all() walks the set under the same
    // mutex, so it cannot reach a freed transfer.
    std::lock_guard lock(ctx->pipe->mutex);
    ctx->pipe->live.erase(t);
  }
  out.buffer = std::move(ctx->buffer);
  // Moved out first because `delete ctx` destroys the original. Calling it last, with no lock
  // held, lets it submit a new transfer on the same pipe.
  CompletionFn done = std::move(ctx->done);
  delete ctx;
  libusb_free_transfer(t);
  // Only queues the outcome and wakes a waiter: nothing of a link half runs here.
  done(std::move(out));
}

class LibusbPipe final : public BackendPipe {
 public:
  LibusbPipe(std::shared_ptr<HandleOwner> owner, EndpointDescriptor ep)
      : owner_(std::move(owner)), ep_(ep), state_(std::make_shared<PipeState>()) {}
  // Neither cancels nor waits. To have the handle closed in the end, call cancel_all() and let the
  // transfers complete before the pipe is destroyed; one that is still live here keeps the handle
  // open for good.
  ~LibusbPipe() override {
    std::lock_guard lock(state_->mutex);
    if (!state_->live.empty()) owner_->leak.store(true);
  }

  tl::expected<void, Error> submit(std::vector<std::uint8_t> buffer, std::size_t length, CompletionFn done) override {
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return tl::unexpected(Error::make(Error::Kind::Other, "out of memory for a transfer"));
    // Only ever grows the buffer. A longer one keeps its size, and `length` alone limits how much
    // is moved.
    if (buffer.size() < length) buffer.resize(length);
    auto* ctx = new TransferContext{state_, std::move(buffer), std::move(done)};
    // The data pointer is taken after the buffer has moved into the context, its final place. The
    // last argument, 0, means no timeout: the transfer runs until it completes, fails or is
    // cancelled.
    libusb_fill_bulk_transfer(t, owner_->handle, ep_.address, ctx->buffer.data(), static_cast<int>(length),
                              &on_transfer, ctx, 0);
    if (ep_.direction() == Direction::Out) t->flags = 0;
    {
      std::lock_guard lock(state_->mutex);
      // Inserted before submission because the event thread may complete the transfer before
      // libusb_submit_transfer returns. Inserting it afterwards could leave a freed transfer in
      // the set.
      state_->live.insert(t);
    }
    int rc = libusb_submit_transfer(t);
    // libusb does not call back for a transfer it refused, so everything is undone here and `done`
    // is dropped without being called.
    if (rc != 0) {
      {
        std::lock_guard lock(state_->mutex);
        state_->live.erase(t);
      }
      delete ctx;
      libusb_free_transfer(t);
      return tl::unexpected(from_libusb(rc, "could not submit a transfer"));
    }
    return {};
  }

  // Only requests the cancellation; each transfer leaves the set later, in on_transfer. The lock
  // keeps transfers from being freed during the loop, since on_transfer needs the same mutex
  // before it frees one. Results are ignored because a transfer that has already ended needs no
  // cancelling.
  void cancel_all() override {
    std::lock_guard lock(state_->mutex);
    for (auto* t : state_->live) libusb_cancel_transfer(t);
  }

 private:
  std::shared_ptr<HandleOwner> owner_;
  EndpointDescriptor ep_;
  std::shared_ptr<PipeState> state_;
};

class LibusbDevice final : public DeviceHandle {
 public:
  LibusbDevice(DeviceInfo info, std::shared_ptr<HandleOwner> owner) : info_(std::move(info)), owner_(std::move(owner)) {}
  const DeviceInfo& info() const override { return info_; }

 protected:
  struct Claim final : BackendClaim {
    std::shared_ptr<HandleOwner> owner;
    std::uint8_t number;
    Claim(std::shared_ptr<HandleOwner> o, std::uint8_t n) : owner(std::move(o)), number(n) {}
    ~Claim() override {
      // With a leaked handle, transfers may still be running on the interface, so the claim is
      // left in place too.
      if (!owner->leak.load()) libusb_release_interface(owner->handle, number);
    }
    tl::expected<void, Error> set_alternate_setting(std::uint8_t n, std::uint8_t alt) override {
      int rc = libusb_set_interface_alt_setting(owner->handle, n, alt);
      if (rc != 0) return tl::unexpected(from_libusb(rc, "could not select the alternate setting"));
      return {};
    }
    tl::expected<std::unique_ptr<BackendPipe>, Error> open_pipe(const EndpointDescriptor& ep) override {
      // The pipe gets its own share of the owner, so the handle stays open for it even after this
      // claim is gone.
      return std::make_unique<LibusbPipe>(owner, ep);
    }
  };
  tl::expected<std::unique_ptr<BackendClaim>, Error> claim(std::uint8_t number) override {
    // Asks libusb to detach a kernel driver when claiming and to attach it again on release. The
    // result is ignored because some platforms do not support this, and the claim below reports
    // what matters.
    libusb_set_auto_detach_kernel_driver(owner_->handle, 1);
    int rc = libusb_claim_interface(owner_->handle, number);
    if (rc != 0) return tl::unexpected(from_libusb(rc, "could not claim the interface"));
    return std::make_unique<Claim>(owner_, number);
  }

 private:
  DeviceInfo info_;
  std::shared_ptr<HandleOwner> owner_;
};

class LibusbHotplug;

// Must be owned by a shared_ptr, since open() and watch_hotplug() hand out shares of it. Those
// shares keep the context and its event thread alive.
class LibusbBackend final : public UsbBackend, public std::enable_shared_from_this<LibusbBackend> {
 public:
  // Takes over the context, which the destructor exits. The thread starts in the constructor's
  // body, when all members it reads are initialised.
  explicit LibusbBackend(libusb_context* ctx) : ctx_(ctx) {
    events_ = std::thread([this] {
      runtime::set_current_thread_name("usb-events");
      while (running_.load()) {
        // Waits at most 200,000 microseconds (0.2 s) at a time, so running_ is checked again even
        // when the bus is quiet.
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
      }
    });
  }
  ~LibusbBackend() override {
    // The flag is cleared before the wake-up, so the loop sees it once event handling returns. The
    // thread must be joined before libusb_exit, because it uses the context until then.
    running_.store(false);
    libusb_interrupt_event_handler(ctx_);
    if (events_.joinable()) events_.join();
    libusb_exit(ctx_);
  }

  tl::expected<std::vector<DeviceInfo>, Error> list_devices() override {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_, &list);
    if (n < 0) return tl::unexpected(from_libusb(static_cast<int>(n), "could not list the USB devices"));
    std::vector<DeviceInfo> out;
    for (ssize_t i = 0; i < n; ++i) out.push_back(read_info(list[i], true));
    // The 1 also drops the list's reference to each device, so the records have to be read before
    // this.
    libusb_free_device_list(list, 1);
    assign_system_instance_ids(out);
    return out;
  }

  // A record holds no libusb pointer, so the devices are listed anew and matched by backend_path.
  // No match means that the device has left since it was listed, or came back under another
  // address.
  tl::expected<std::shared_ptr<DeviceHandle>, Error> open(const DeviceInfo& device) override {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_, &list);
    if (n < 0) return tl::unexpected(from_libusb(static_cast<int>(n), "could not list the USB devices"));
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
      if (path_of(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])) == device.backend_path) {
        found = list[i];
      }
    }
    if (!found) {
      libusb_free_device_list(list, 1);
      return tl::unexpected(Error::make(Error::Kind::NoDevice, "device disconnected"));
    }
    libusb_device_handle* h = nullptr;
    int rc = libusb_open(found, &h);
    // Freed only after libusb_open, because until then the list's reference is what keeps `found`
    // alive. The open handle holds a reference of its own.
    libusb_free_device_list(list, 1);
    if (rc != 0) return tl::unexpected(from_libusb(rc, "could not open the device"));
    auto owner = std::make_shared<HandleOwner>();
    owner->context = shared_from_this();
    owner->handle = h;
    return std::make_shared<LibusbDevice>(device, std::move(owner));
  }

  tl::expected<std::unique_ptr<HotplugRegistration>, Error> watch_hotplug(
      std::function<void(HotplugNotice)> notify) override;

  libusb_context* ctx() const { return ctx_; }

 private:
  libusb_context* ctx_;
  std::atomic<bool> running_{true};
  std::thread events_;
};

// The hotplug callback runs on the event thread, where libusb allows no blocking calls; the
// arrivals' records (whose strings need the device opened) are read on a thread of the watch.
class LibusbHotplug final : public HotplugRegistration {
 public:
  LibusbHotplug(std::shared_ptr<LibusbBackend> backend, std::function<void(HotplugNotice)> notify)
      : backend_(std::move(backend)), notify_(std::move(notify)) {}

  // No flag asks libusb to enumerate, so devices already attached are not announced. An event that
  // arrives before the worker starts simply waits in the queue.
  tl::expected<void, Error> start() {
    int rc = libusb_hotplug_register_callback(
        backend_->ctx(),
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, &LibusbHotplug::on_event, this, &handle_);
    if (rc != LIBUSB_SUCCESS) return tl::unexpected(from_libusb(rc, "could not watch for USB devices"));
    // Stays false when registration fails, so the destructor then has no callback to deregister.
    registered_ = true;
    worker_ = std::thread([this] { run(); });
    return {};
  }

  ~LibusbHotplug() override {
    if (registered_) libusb_hotplug_deregister_callback(backend_->ctx(), handle_);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    // The worker stops without emptying the queue, so the references held by arrivals not yet
    // delivered are given back here.
    for (auto& item : queue_) {
      if (item.device) libusb_unref_device(item.device);
    }
  }

 private:
  // An arrival carries a referenced device that the worker still has to read; a departure carries
  // its finished record. run() tells them apart by whether `device` is null.
  struct Item {
    HotplugNotice::Kind kind;
    libusb_device* device = nullptr;  // referenced for arrivals
    DeviceInfo left;
  };

  static int LIBUSB_CALL on_event(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
    auto* self = static_cast<LibusbHotplug*>(user);
    Item item;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
      item.kind = HotplugNotice::Kind::Arrived;
      // The extra reference keeps the device valid after the callback returns, until the worker
      // has read it.
      item.device = libusb_ref_device(dev);
    } else {
      item.kind = HotplugNotice::Kind::Left;
      // Read at once and without strings: the device is gone and cannot be opened, but libusb
      // still has its bus, address and descriptors.
      item.left = read_info(dev, false);
    }
    {
      std::lock_guard lock(self->mutex_);
      self->queue_.push_back(std::move(item));
    }
    self->cv_.notify_all();
    // Returning 0 keeps the callback registered; 1 would make libusb remove it.
    return 0;
  }

  void run() {
    runtime::set_current_thread_name("usb-hotplug");
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      HotplugNotice notice;
      notice.kind = item.kind;
      if (item.device) {
        // Runs without the lock, so a slow device does not hold up on_event and with it the event
        // thread.
        notice.device = read_info(item.device, true);
        libusb_unref_device(item.device);
      } else {
        notice.device = std::move(item.left);
      }
      notify_(std::move(notice));
    }
  }

  std::shared_ptr<LibusbBackend> backend_;
  std::function<void(HotplugNotice)> notify_;
  libusb_hotplug_callback_handle handle_ = 0;
  bool registered_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

tl::expected<std::unique_ptr<HotplugRegistration>, Error> LibusbBackend::watch_hotplug(
    std::function<void(HotplugNotice)> notify) {
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    // The listing function holds a share of the backend, so the context stays usable for as long
    // as the watch keeps that function.
    return system_hotplug_watch([self = shared_from_this()] { return self->list_devices(); }, std::move(notify));
  }
  auto watch = std::make_unique<LibusbHotplug>(shared_from_this(), std::move(notify));
  if (auto r = watch->start(); !r) return tl::unexpected(r.error());
  return watch;
}

// Keeps the error it was made with and returns a copy each time, so repeated calls report the same
// cause.
class UnavailableBackend final : public UsbBackend {
 public:
  explicit UnavailableBackend(Error why) : why_(std::move(why)) {}
  tl::expected<std::vector<DeviceInfo>, Error> list_devices() override { return tl::unexpected(why_); }
  tl::expected<std::shared_ptr<DeviceHandle>, Error> open(const DeviceInfo&) override { return tl::unexpected(why_); }
  tl::expected<std::unique_ptr<HotplugRegistration>, Error> watch_hotplug(std::function<void(HotplugNotice)>) override {
    return tl::unexpected(why_);
  }

 private:
  Error why_;
};

}  // namespace

std::shared_ptr<UsbBackend> make_unavailable_backend(Error why) {
  return std::make_shared<UnavailableBackend>(std::move(why));
}

tl::expected<std::shared_ptr<UsbBackend>, Error> make_libusb_backend() {
  libusb_context* ctx = nullptr;
  int rc = libusb_init(&ctx);
  if (rc != 0) return tl::unexpected(from_libusb(rc, "could not start libusb"));
  MVI_DEBUG(kTarget, "libusb started");
  // Ownership of the context passes to the backend here. It has to be created as a shared_ptr
  // because open() calls shared_from_this().
  return std::make_shared<LibusbBackend>(ctx);
}

}  // namespace platform::usb
