#pragma once
// The simulated vehicle interface: the device's side of the packet protocol, for tests.
//
// It takes the bytes the host writes, cuts them into frames with its own framing (4-byte
// header: control byte = version | flags, request id, 16-bit little-endian length; then the
// payload), and hands each request to the handler registered for its request code (the first
// two payload bytes: module, then request). The handler's Reply goes back under the request's
// id as the payload [status, second byte, body...].
//
//   auto sim = SimulatedVehicleInterface::create(rt->executor());
//   sim->on(request_code(0, 3), [](SimulatedVehicleInterface&, const Request&) {
//     return Reply::ok({1, 0, 2, 0, 3, 0});
//   });
//   auto host = MemoryHost::attach(rt->executor(), sim, link.device);  // memory_host.hpp
//
// Replies may come at once, after a delay, after N interim frames (inner bit), with the
// overload bit, or not at all; Reply::then runs something once the reply has been handed to
// the host (a restart, say). A request without a handler is answered with status 255.
//
// Where the device is plugged in is a DeviceHost: the in-memory link (MemoryHost) or the
// simulated USB bus. The host carries the device's bytes to the host computer and carries
// out restarts (leave the bus and come back, in the firmware or in boot mode).
//
// Fault switches: a delay added to every reply, silence (requests are taken, nothing is
// answered), a wrong packet version on replies, stale bytes waiting for the host before its
// first request, and dropping the link.
//
// Threading: every method is thread-safe. Requests are handled one at a time, in order, on the
// thread that hands their bytes over (from_host); replies due later run on the executor given
// to create(). Handlers run with the device's state lock held, so a handler may use
// state<T>() freely; anyone else reaches the state through with_state(). The device holds no
// strand or other object of the executor's context, so it may outlive the runtime.
#include "testkit/link/device_frame.hpp"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace testkit::vehicle_interface {

using Bytes = std::vector<std::uint8_t>;

// Request codes as the device numbers them: module in the low byte, request in the high byte.
constexpr std::uint16_t request_code(std::uint8_t module, std::uint8_t request) {
  return static_cast<std::uint16_t>(module | (request << 8));
}


// Status the device answers a request code it has no handler for (unsupported).
inline constexpr std::uint8_t UNHANDLED_STATUS = 255;

struct Request {
  std::uint8_t request_id = 0;
  std::uint16_t code = 0;  // module | request << 8
  Bytes body;              // the payload after the two code bytes
};

class SimulatedVehicleInterface;

struct Reply {
  std::uint8_t status = 0;  // 0: success
  std::uint8_t second = 0;  // the reply's second byte
  Bytes body;
  unsigned interim = 0;                     // interim frames (inner bit, empty payload) sent first
  std::chrono::nanoseconds interim_gap{0};  // wait before each interim frame
  std::chrono::nanoseconds delay{0};        // wait before the reply, after the interim frames
  bool overload = false;                    // the reply carries the overload bit
  bool silent = false;                      // nothing is sent
  std::function<void(SimulatedVehicleInterface&)> after;  // runs once the reply went to the host
  std::optional<Bytes> raw;  // when set, the whole payload in place of status, second and body

  Bytes wire_payload() const {
    if (raw) return *raw;
    Bytes p{status, second};
    p.insert(p.end(), body.begin(), body.end());
    return p;
  }

  static Reply ok(Bytes body = {}) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  static Reply error(std::uint8_t status, Bytes detail = {}) {
    Reply r;
    r.status = status;
    r.body = std::move(detail);
    return r;
  }
  // A reply whose payload is given whole: status, second byte, then the body.
  // A reply whose payload is given whole, sent as it stands (even shorter than 2 bytes).
  static Reply payload(Bytes bytes) {
    Reply r;
    r.raw = std::move(bytes);
    return r;
  }
  static Reply none() {
    Reply r;
    r.silent = true;
    return r;
  }
  static Reply overloaded() {
    Reply r;
    r.overload = true;
    return r;
  }
  Reply&& with_delay(std::chrono::nanoseconds d) && {
    delay = d;
    return std::move(*this);
  }
  Reply&& with_interim(unsigned count, std::chrono::nanoseconds gap = {}) && {
    interim = count;
    interim_gap = gap;
    return std::move(*this);
  }
  Reply&& then(std::function<void(SimulatedVehicleInterface&)> f) && {
    after = std::move(f);
    return std::move(*this);
  }
};

using Handler = std::function<Reply(SimulatedVehicleInterface& device, const Request& request)>;

// Where the device is plugged in.
class DeviceHost {
 public:
  virtual ~DeviceHost() = default;
  // Bytes for the host computer to read (the bulk IN side), in order.
  virtual void send_to_host(Bytes bytes) = 0;
  // The device leaves the bus and comes back running its firmware.
  virtual void restart() = 0;
  // The device leaves the bus and comes back in boot mode (the chip's ROM serial loader).
  virtual void restart_into_boot() = 0;
  // The link is lost, as if the cable were pulled.
  virtual void drop_link() = 0;
};

class SimulatedVehicleInterface : public std::enable_shared_from_this<SimulatedVehicleInterface> {
 public:
  static std::shared_ptr<SimulatedVehicleInterface> create(asio::any_io_executor executor);

  // Registers (or replaces) the handler of one request code.
  void on(std::uint16_t code, Handler handler);

  // Plugs the device into `host`; stale bytes queued before go to it at once.
  void attach(std::shared_ptr<DeviceHost> host);
  // Unplugs it: replies still due are dropped.
  void detach();
  // Bytes the host computer wrote (the bulk OUT side). Chunk boundaries mean nothing.
  void from_host(std::span<const std::uint8_t> bytes);

  // Fault switches.
  void set_reply_delay(std::chrono::nanoseconds delay);  // added to every reply
  void set_silent(bool on);                              // take requests, answer none
  void set_wrong_version(bool on);                       // replies carry packet version 2
  void queue_stale_bytes(Bytes bytes);                   // waiting for the host before anything else
  void drop_link();                                      // the host loses the link

  // Lifecycle, for handlers (usually from Reply::then).
  void restart();
  void restart_into_boot();

  // Per-device state of type T (made on first use). Only while the state lock is held: inside
  // a handler or a with_state call.
  template <class T>
  T& state() {
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *std::static_pointer_cast<T>(slot);
  }
  // Runs f(T&) with the state lock held.
  template <class T, class F>
  auto with_state(F&& f) {
    std::lock_guard lock(state_mutex_);
    return f(state<T>());
  }

  // What the device saw.
  std::vector<Request> requests() const;
  std::size_t request_count(std::uint16_t code) const;
  std::size_t malformed_frames() const;  // frames too short to carry a request code
  std::size_t discarded_bytes() const;   // bytes dropped for a wrong packet version

 private:
  explicit SimulatedVehicleInterface(asio::any_io_executor executor);
  void dispatch(link::DeviceFrame frame);
  void deliver(std::uint8_t request_id, Reply reply);
  void send_frame(std::uint8_t request_id, std::span<const std::uint8_t> payload, std::uint8_t flags);
  std::shared_ptr<DeviceHost> host() const;

  asio::any_io_executor executor_;
  std::mutex input_mutex_;          // one batch of host bytes at a time
  link::DeviceFrameCutter cutter_;  // under input_mutex_
  std::atomic<std::size_t> discarded_{0};

  mutable std::mutex mutex_;  // everything below but the states
  std::shared_ptr<DeviceHost> host_;
  std::uint64_t attachment_ = 0;  // replies due for an earlier attachment are dropped
  std::unordered_map<std::uint16_t, Handler> handlers_;
  std::chrono::nanoseconds reply_delay_{0};
  bool silent_ = false;
  bool wrong_version_ = false;
  std::vector<Bytes> stale_;
  std::vector<Request> requests_;
  std::size_t malformed_ = 0;

  std::recursive_mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace testkit::vehicle_interface
