/*
 * Simulates a device that speaks framed requests and replies. Host bytes are cut into frames, each
 * request is logged and passed to the handler for its code, and the reply goes out at once or from
 * a coroutine if it has a delay or interim frames. input_mutex_ guards the cutter, state_mutex_ is
 * held while a handler runs, and mutex_ covers the handler table, host, log and settings. mutex_
 * is released before handlers or hosts are called, because they may come back into this object.
 */
#include "testkit/vehicle_interface/simulated_vehicle_interface.hpp"

#include "platform/runtime/time.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

namespace testkit::vehicle_interface {

std::shared_ptr<SimulatedVehicleInterface> SimulatedVehicleInterface::create(asio::any_io_executor executor) {
  // deliver() uses weak_from_this and shared_from_this, which need the object to be owned by a
  // shared_ptr.
  return std::shared_ptr<SimulatedVehicleInterface>(new SimulatedVehicleInterface(std::move(executor)));
}

SimulatedVehicleInterface::SimulatedVehicleInterface(asio::any_io_executor executor)
    : executor_(std::move(executor)) {}

void SimulatedVehicleInterface::on(std::uint16_t code, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[code] = std::move(handler);
}

void SimulatedVehicleInterface::attach(std::shared_ptr<DeviceHost> host) {
  std::vector<Bytes> stale;
  {
    std::lock_guard lock(mutex_);
    host_ = host;
    ++attachment_;
    // Taken by swap so that stale bytes go to one host only. They are sent after the lock is
    // released, in the order they were queued.
    stale.swap(stale_);
  }
  for (auto& b : stale) host->send_to_host(std::move(b));
}

void SimulatedVehicleInterface::detach() {
  std::lock_guard lock(mutex_);
  host_.reset();
  // The number changes on detach as well as attach, so a late reply is recognised as old even
  // after a new host has arrived.
  ++attachment_;
}

std::shared_ptr<DeviceHost> SimulatedVehicleInterface::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

void SimulatedVehicleInterface::from_host(std::span<const std::uint8_t> bytes) {
  // Held through dispatch, so frames from concurrent callers are handled one at a time and in
  // order. A partial frame stays in the cutter until more bytes come.
  std::lock_guard lock(input_mutex_);
  cutter_.push(bytes);
  while (auto frame = cutter_.next()) dispatch(std::move(*frame));
  // Copied to an atomic so that discarded_bytes() can be read without waiting for input_mutex_.
  discarded_.store(cutter_.discarded_bytes());
}

void SimulatedVehicleInterface::dispatch(link::DeviceFrame frame) {
  // The first two payload bytes are the request code; anything shorter is counted and gets no
  // reply.
  if (frame.payload.size() < 2) {
    std::lock_guard lock(mutex_);
    ++malformed_;
    return;
  }
  Request request{frame.request_id(), frame.request_code(), Bytes(frame.payload.begin() + 2, frame.payload.end())};
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Logged before the handler lookup, so unhandled and unanswered requests count too.
    requests_.push_back(request);
    // The handler is copied out so that it can run without mutex_, which a handler calling
    // drop_link() needs through host().
    if (auto it = handlers_.find(request.code); it != handlers_.end()) handler = it->second;
  }
  Reply reply;
  if (handler) {
    std::lock_guard lock(state_mutex_);
    reply = handler(*this, request);
  } else {
    reply = Reply::error(UNHANDLED_STATUS);
  }
  deliver(request.request_id, std::move(reply));
}

void SimulatedVehicleInterface::send_frame(std::uint8_t request_id, std::span<const std::uint8_t> payload,
                                           std::uint8_t flags) {
  std::uint8_t version = 1;
  std::shared_ptr<DeviceHost> h;
  {
    std::lock_guard lock(mutex_);
    // Read at sending time, so the switch also affects replies that were already waiting.
    if (wrong_version_) version = 2;
    h = host_;
  }
  if (h) h->send_to_host(link::encode_device_frame(request_id, payload, flags, version));
}

namespace {
// Parameters are taken by value because the coroutine outlives the call that starts it, and self
// keeps the device alive until it ends.
asio::awaitable<void> deliver_later(std::shared_ptr<SimulatedVehicleInterface> self, std::uint8_t request_id, Reply reply,
                                    std::chrono::nanoseconds delay, std::function<void(std::uint8_t, std::span<const std::uint8_t>, std::uint8_t)> send) {
  // The gap precedes each interim frame and the delay follows the last one. With two interim
  // frames, a 10 ms gap and a 5 ms delay, frames go out at about 10, 20 and 25 ms.
  for (unsigned i = 0; i < reply.interim; ++i) {
    if (reply.interim_gap.count() > 0) co_await platform::runtime::sleep_for(reply.interim_gap);
    send(request_id, {}, link::FLAG_INNER);
  }
  if (delay.count() > 0) co_await platform::runtime::sleep_for(delay);
  send(request_id, reply.wire_payload(), reply.overload ? link::FLAG_OVERLOAD : 0);
  if (reply.after) reply.after(*self);
}
}  // namespace

void SimulatedVehicleInterface::deliver(std::uint8_t request_id, Reply reply) {
  std::chrono::nanoseconds delay;
  std::uint64_t attachment;
  {
    std::lock_guard lock(mutex_);
    // The handler has already run by now, so its state changes stand, but neither the reply nor
    // its follow-up happens.
    if (silent_) return;
    delay = reply_delay_ + reply.delay;
    attachment = attachment_;
  }
  if (reply.silent) return;
  // Replies still due when the device is unplugged or restarted are dropped.
  auto send = [weak = weak_from_this(), attachment](std::uint8_t id, std::span<const std::uint8_t> payload,
                                                    std::uint8_t flags) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // A reply created under attachment 3 is dropped once a detach makes it 4, even if a new host
      // then makes it 5.
      if (self->attachment_ != attachment) return;
    }
    self->send_frame(id, payload, flags);
  };
  if (reply.interim == 0 && delay.count() == 0) {
    send(request_id, reply.wire_payload(), reply.overload ? link::FLAG_OVERLOAD : 0);
    // Runs after the send, so a restart request is answered before the restart fails the link.
    if (reply.after) reply.after(*this);
    return;
  }
  asio::co_spawn(executor_, deliver_later(shared_from_this(), request_id, std::move(reply), delay, std::move(send)),
                 asio::detached);
}

void SimulatedVehicleInterface::set_reply_delay(std::chrono::nanoseconds delay) {
  std::lock_guard lock(mutex_);
  // Applies to replies delivered from now on; those already waiting keep the delay they started
  // with.
  reply_delay_ = delay;
}

void SimulatedVehicleInterface::set_silent(bool on) {
  std::lock_guard lock(mutex_);
  silent_ = on;
}

void SimulatedVehicleInterface::set_wrong_version(bool on) {
  std::lock_guard lock(mutex_);
  wrong_version_ = on;
}

void SimulatedVehicleInterface::queue_stale_bytes(Bytes bytes) {
  std::shared_ptr<DeviceHost> h;
  {
    std::lock_guard lock(mutex_);
    h = host_;
    if (!h) {
      // Without a host the bytes wait for the next attach().
      stale_.push_back(std::move(bytes));
      return;
    }
  }
  h->send_to_host(std::move(bytes));
}

void SimulatedVehicleInterface::drop_link() {
  if (auto h = host()) h->drop_link();
}

void SimulatedVehicleInterface::restart() {
  if (auto h = host()) h->restart();
}

void SimulatedVehicleInterface::restart_into_boot() {
  if (auto h = host()) h->restart_into_boot();
}

std::vector<Request> SimulatedVehicleInterface::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t SimulatedVehicleInterface::request_count(std::uint16_t code) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += r.code == code ? 1 : 0;
  return n;
}

std::size_t SimulatedVehicleInterface::malformed_frames() const {
  std::lock_guard lock(mutex_);
  return malformed_;
}

std::size_t SimulatedVehicleInterface::discarded_bytes() const { return discarded_.load(); }

}  // namespace testkit::vehicle_interface
