#pragma once
// A simulated USB bus: a backend of the USB layer whose devices are plugged and unplugged by
// tests, with descriptor trees, hotplug events and transfer-level endpoints that can hold
// their transfers, fail them, or never return them from a cancel. An optional link model
// (bit rate, completion latency) times the transfers like a real bus.
//
// Device side, per endpoint: an IN endpoint sends device packets (split into USB packets of
// the endpoint's maximum packet size, ended by a short or zero-length packet as firmware
// does); an OUT endpoint hands the host's transfers and the packets they make to the device.
// Completions run on the bus's own thread, never in the caller of submit.
#include <platform/usb/backend.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace testkit::usb_sim {

using platform::usb::DeviceInfo;
using platform::usb::Error;

struct LinkModel {
  double bits_per_second = 12e6;                                     // full speed
  std::chrono::nanoseconds completion_latency = std::chrono::microseconds(500);  // host controller and driver
  // Seconds the link needs for `bytes` of payload.
  double seconds_for(std::size_t bytes) const { return static_cast<double>(bytes) * 8.0 / bits_per_second; }
};

class SimBus;
class SimDevice;

class SimEndpoint {
 public:
  using PacketHandler = std::function<void(std::vector<std::uint8_t>)>;

  std::uint8_t address() const { return address_; }
  std::uint16_t max_packet_size() const { return max_packet_; }

  // IN: queues one device packet; `bytes` of a multiple of the maximum packet size (0
  // included) are followed by a zero-length packet.
  void send(const std::vector<std::uint8_t>& bytes);
  // IN: a zero-length packet on its own.
  void send_zero_length();
  std::size_t queued_in_bytes() const;

  // OUT: called on the bus thread with each packet the host finished (a transfer sequence
  // ended by a short or zero-length transfer), before the host sees the transfer complete.
  void on_packet(PacketHandler handler);
  // OUT: the lengths of the host's completed transfers, in order.
  std::vector<std::size_t> transfer_lengths() const;
  void clear_transfer_log();

  // Held transfers wait (the device NAKs) until released or completed one by one.
  void hold(bool on);
  // Completes the oldest held transfer as if the device took it (OUT) or sent nothing (IN:
  // completes with what it holds). False when none is pending.
  bool complete_next();
  // Makes every pending transfer fail with `error`.
  void fail_pending(Error error);
  // The next transfer submitted fails with `error` when it would complete.
  void fail_next(Error error);
  // Cancelled transfers never come back (a broken host controller or driver).
  void ignore_cancel(bool on);
  void set_link_model(std::optional<LinkModel> model);

  std::size_t pending_transfers() const;
  std::size_t max_pending_seen() const;
  std::size_t submitted_total() const;

 private:
  friend class SimBus;
  friend class SimDevice;
  friend class SimPipe;
  struct Pending {
    std::uint64_t id = 0;
    std::vector<std::uint8_t> buffer;
    std::size_t length = 0;  // OUT: bytes to send; IN: capacity
    std::size_t filled = 0;  // IN: bytes received so far
    platform::usb::CompletionFn done;
    bool scheduled = false;  // OUT: completion timed by the link
    std::optional<Error> fail;
  };
  SimEndpoint(SimBus* bus, std::uint8_t address, std::uint16_t max_packet)
      : bus_(bus), address_(address), max_packet_(max_packet) {}

  tl::expected<void, Error> submit(std::uint64_t generation, std::vector<std::uint8_t> buffer, std::size_t length,
                                   platform::usb::CompletionFn done);
  void cancel_all(std::uint64_t generation);
  bool is_in() const { return (address_ & 0x80) != 0; }
  // With the lock held: moves what can complete now onto the bus thread.
  void pump_locked();
  void finish_out(std::uint64_t id, bool forced);
  void detach(Error error);  // unplug: fail everything, forget queued data
  void attach(std::uint64_t generation);
  void complete_locked(Pending p, platform::usb::TransferStatus status, std::optional<Error> error,
                       std::chrono::steady_clock::time_point when);

  SimBus* bus_;
  std::weak_ptr<SimEndpoint> self_;
  std::uint8_t address_;
  std::uint16_t max_packet_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  bool attached_ = false;
  bool hold_ = false;
  bool ignore_cancel_ = false;
  std::optional<Error> fail_next_;
  std::optional<LinkModel> link_;
  std::chrono::steady_clock::time_point link_free_at_{};
  std::deque<Pending> pending_;
  std::deque<std::vector<std::uint8_t>> in_packets_;  // IN: USB packets waiting for a transfer
  std::vector<std::uint8_t> out_assembly_;            // OUT: the packet being received
  std::vector<std::size_t> transfer_log_;
  PacketHandler on_packet_;
  std::uint64_t next_id_ = 1;
  std::size_t max_pending_ = 0;
  std::size_t submitted_ = 0;
};

class SimDevice {
 public:
  // The record as the bus lists it now (address and instance id change with each plug).
  DeviceInfo info() const;
  bool attached() const;
  std::shared_ptr<SimEndpoint> endpoint(std::uint8_t address);

  void fail_open(std::optional<Error> error);
  void fail_claim(std::optional<Error> error);
  // Interfaces claimed by hosts right now, and opened handles alive.
  std::size_t claimed_interfaces() const;
  std::size_t open_handles() const;

 private:
  friend class SimBus;
  friend class SimHandle;
  friend class SimClaim;
  SimDevice(SimBus* bus, DeviceInfo info);
  SimBus* bus_;
  mutable std::mutex mutex_;
  DeviceInfo info_;
  bool attached_ = false;
  std::uint64_t generation_ = 0;
  std::optional<Error> fail_open_;
  std::optional<Error> fail_claim_;
  // Claims by the plug they were made on: one made before the device left the bus holds a
  // device the system has forgotten, never the one that came back.
  std::map<std::uint64_t, std::size_t> claimed_by_generation_;
  std::size_t handles_ = 0;
  std::map<std::uint8_t, std::shared_ptr<SimEndpoint>> endpoints_;
};

class SimBus final : public platform::usb::UsbBackend, public std::enable_shared_from_this<SimBus> {
 public:
  static std::shared_ptr<SimBus> create();
  ~SimBus() override;

  // Attaches a device with `info`'s descriptors; the bus gives it an address, an instance id
  // ((bus << 8) | address) and a path. `info.bus_number` and `info.port_chain` are kept.
  std::shared_ptr<SimDevice> plug(DeviceInfo info);
  // Detaches: running transfers fail with "device disconnected", data waiting is lost.
  void unplug(SimDevice& device);
  // Attaches a detached device again, as it re-enumerates after a restart: a new address and
  // instance id, optionally on other ports.
  void replug(SimDevice& device, std::optional<std::vector<std::uint8_t>> port_chain = std::nullopt);
  void fail_listing(std::optional<Error> error);

  tl::expected<std::vector<DeviceInfo>, Error> list_devices() override;
  tl::expected<std::shared_ptr<platform::usb::DeviceHandle>, Error> open(const DeviceInfo& device) override;
  tl::expected<std::unique_ptr<platform::usb::HotplugRegistration>, Error> watch_hotplug(
      std::function<void(platform::usb::HotplugNotice)> notify) override;
  // Hotplug registrations not yet ended: what a host still listens with.
  std::size_t hotplug_watches() const;

  // Runs `fn` on the bus thread at `when` (in order for equal times).
  void schedule(std::chrono::steady_clock::time_point when, std::function<void()> fn);

 private:
  friend class SimDevice;
  friend class SimWatch;
  SimBus();
  void attach_locked(SimDevice& device);
  void notify(platform::usb::HotplugNotice notice);

  struct Timed {
    std::chrono::steady_clock::time_point when;
    std::uint64_t seq;
    std::function<void()> fn;
    bool operator>(const Timed& o) const { return when != o.when ? when > o.when : seq > o.seq; }
  };
  // Shared with the bus thread, which may outlive the bus by one function when the bus's
  // last share goes on that thread.
  struct Scheduler {
    std::mutex mutex;
    std::condition_variable cv;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<>> timed;
    std::uint64_t seq = 0;
    bool stopping = false;
  };
  static void run(std::shared_ptr<Scheduler> sched);

  mutable std::mutex mutex_;  // devices, watches, addresses
  std::vector<std::shared_ptr<SimDevice>> devices_;  // every device ever plugged; attached ones are listed
  std::map<std::uint64_t, std::function<void(platform::usb::HotplugNotice)>> watches_;
  std::uint64_t next_watch_ = 1;
  std::uint8_t next_address_ = 1;
  std::optional<Error> fail_listing_;

  std::shared_ptr<Scheduler> sched_ = std::make_shared<Scheduler>();
  std::thread thread_;
};

// A descriptor tree for tests: one configuration with one interface of `class_code` etc. and
// the given endpoints.
DeviceInfo simple_device(std::uint16_t vendor_id, std::uint16_t product_id,
                         std::vector<platform::usb::InterfaceDescriptor> interfaces);

}  // namespace testkit::usb_sim
