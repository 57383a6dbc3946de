/*
 * Runs a USB bus in memory: hosts list, open and claim devices and submit transfers, while tests
 * feed, time and fault the endpoints from the other side. IN data waits as packets until
 * pump_locked copies it into pending transfers; OUT transfers get a due time and finish_out then
 * hands their bytes to the packet handler. Completions and hotplug notices go through schedule()
 * to one bus thread, except that complete_next finishes an OUT transfer on its caller's thread.
 * Locks nest in the order bus, device, endpoint, scheduler. Every attach raises a generation
 * number, by which pipes and handles from before an unplug are refused.
 */
#include "testkit/usb_sim/sim_bus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace testkit::usb_sim {

using platform::usb::CompletionFn;
using platform::usb::TransferOutcome;
using platform::usb::TransferStatus;
using Clock = std::chrono::steady_clock;

namespace {
Error disconnected() { return Error::make(Error::Kind::NoDevice, "device disconnected"); }
}  // namespace

// ---- endpoint ------------------------------------------------------------------------------

void SimEndpoint::send(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  std::size_t mps = max_packet_ ? max_packet_ : 64;
  // Cuts the message into packets as the wire would carry it. With a packet size of 64, 130 bytes
  // become 64, 64 and 2.
  for (std::size_t at = 0; at < bytes.size(); at += mps) {
    std::size_t n = std::min(mps, bytes.size() - at);
    in_packets_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  // A message that fills its last packet needs an empty one after it, or a longer read would go on
  // waiting for its end: 128 bytes become 64, 64 and 0. An empty message is a single empty packet.
  if (bytes.size() % mps == 0) in_packets_.emplace_back();
  pump_locked();
}

void SimEndpoint::send_zero_length() {
  std::lock_guard lock(mutex_);
  in_packets_.emplace_back();
  pump_locked();
}

std::size_t SimEndpoint::queued_in_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& p : in_packets_) n += p.size();
  return n;
}

void SimEndpoint::on_packet(PacketHandler handler) {
  std::lock_guard lock(mutex_);
  on_packet_ = std::move(handler);
}

std::vector<std::size_t> SimEndpoint::transfer_lengths() const {
  std::lock_guard lock(mutex_);
  return transfer_log_;
}

void SimEndpoint::clear_transfer_log() {
  std::lock_guard lock(mutex_);
  transfer_log_.clear();
}

void SimEndpoint::hold(bool on) {
  std::lock_guard lock(mutex_);
  hold_ = on;
  // Releasing the hold has to pump, because whatever was submitted or sent meanwhile was only
  // queued. While the hold is on, the call does nothing.
  pump_locked();
}

void SimEndpoint::ignore_cancel(bool on) {
  std::lock_guard lock(mutex_);
  ignore_cancel_ = on;
}

// Applies to what is timed from now on; OUT transfers already scheduled keep their due time.
void SimEndpoint::set_link_model(std::optional<LinkModel> model) {
  std::lock_guard lock(mutex_);
  link_ = model;
}

// One-shot: the next accepted submit takes the error with it, and transfers already pending are
// untouched.
void SimEndpoint::fail_next(Error error) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(error);
}

std::size_t SimEndpoint::pending_transfers() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t SimEndpoint::max_pending_seen() const {
  std::lock_guard lock(mutex_);
  return max_pending_;
}

std::size_t SimEndpoint::submitted_total() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

tl::expected<void, Error> SimEndpoint::submit(std::uint64_t generation, std::vector<std::uint8_t> buffer,
                                              std::size_t length, CompletionFn done) {
  std::lock_guard lock(mutex_);
  // A pipe keeps the generation it was opened under, so after unplug and replug it is refused here
  // although the endpoint is attached again.
  if (!attached_ || generation != generation_) return tl::unexpected(disconnected());
  // pump_locked and finish_out copy up to length bytes through iterators, so the buffer must hold
  // at least that many.
  if (buffer.size() < length) buffer.resize(length);
  Pending p;
  // Ids are not reused, even across a replug, so a completion timed for an earlier transfer cannot
  // hit a later one.
  p.id = next_id_++;
  p.buffer = std::move(buffer);
  p.length = length;
  p.done = std::move(done);
  p.fail = std::exchange(fail_next_, std::nullopt);
  pending_.push_back(std::move(p));
  ++submitted_;
  max_pending_ = std::max(max_pending_, pending_.size());
  // An IN transfer may be satisfied at once by queued packets. Its callback still goes through the
  // scheduler, so done does not run inside submit.
  pump_locked();
  return {};
}

// Takes a transfer already removed from pending_ and posts its callback to the bus thread. Calling
// it here would run host code under mutex_, and a callback that submits again would deadlock.
void SimEndpoint::complete_locked(Pending p, TransferStatus status, std::optional<Error> error, Clock::time_point when) {
  TransferOutcome out;
  out.status = status;
  // An IN transfer reports the bytes that arrived whatever its status: cancelled after 64 of 512,
  // it says 64. An OUT transfer counts as all or nothing.
  out.actual_length = is_in() ? p.filled : (status == TransferStatus::Completed ? p.length : 0);
  out.buffer = std::move(p.buffer);
  out.error = std::move(error);
  bus_->schedule(when, [done = std::move(p.done), out = std::move(out)]() mutable { done(std::move(out)); });
}

// Moves the endpoint on as far as its state allows; call it with mutex_ held after any change that
// could unblock a transfer. IN transfers are filled strictly from the front. OUT transfers are
// only given a time here and stay in pending_ until finish_out, so they can still be cancelled.
void SimEndpoint::pump_locked() {
  if (!attached_ || hold_) return;
  auto now = Clock::now();
  auto latency = link_ ? link_->completion_latency : std::chrono::nanoseconds(0);
  if (is_in()) {
    while (!pending_.empty()) {
      Pending& p = pending_.front();
      if (p.fail) {
        Pending done = std::move(p);
        pending_.pop_front();
        // Copied out first, since done is moved into the same call that needs its error.
        auto e = *done.fail;
        complete_locked(std::move(done), TransferStatus::Failed, e, now + latency);
        continue;
      }
      // A partly filled transfer stays at the front, and its filled count tells the next pump
      // where to go on.
      if (in_packets_.empty()) break;
      std::vector<std::uint8_t> pkt = std::move(in_packets_.front());
      in_packets_.pop_front();
      std::size_t room = p.length - p.filled;
      std::size_t n = std::min(room, pkt.size());
      std::copy(pkt.begin(), pkt.begin() + static_cast<std::ptrdiff_t>(n),
                p.buffer.begin() + static_cast<std::ptrdiff_t>(p.filled));
      p.filled += n;
      // A short packet ends the transfer early. With 64-byte packets, a read of 512 that gets 64
      // and then 10 completes with 74; after the 64 alone it would wait for more.
      bool ends = pkt.size() < max_packet_ || p.filled == p.length;
      // A read of 100 that gets two packets of 64 has room for 36 of the second, so it fails with
      // Overflow and 100 bytes filled. The other 28 are lost, not kept for the next transfer.
      if (n < pkt.size()) {
        // More than the transfer holds: the rest is babble, which fails the transfer.
        Pending done = std::move(p);
        pending_.pop_front();
        complete_locked(std::move(done), TransferStatus::Failed,
                        Error::make(Error::Kind::Overflow, "device sent more data than requested"), now + latency);
        continue;
      }
      if (ends) {
        Pending done = std::move(p);
        pending_.pop_front();
        complete_locked(std::move(done), TransferStatus::Completed, std::nullopt, now + latency);
      }
    }
    return;
  }
  for (auto& p : pending_) {
    // Each transfer has at most one timed function outstanding, however often the endpoint is
    // pumped.
    if (p.scheduled) continue;
    p.scheduled = true;
    auto when = now;
    if (link_) {
      // The link carries one transfer at a time, so each starts when the one before has left it.
      // The latency delays the completion but does not occupy the link: two transfers of 10 ms
      // submitted together with 1 ms latency finish at 11 and 21 ms.
      auto start = std::max(now, link_free_at_);
      auto busy = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(link_->seconds_for(p.length)));
      link_free_at_ = start + busy;
      when = link_free_at_ + latency;
    }
    // Captures the id and not the Pending, which may be cancelled or failed before the time comes.
    // The shared handle keeps the endpoint alive until the function has run.
    bus_->schedule(when, [self = self_.lock(), id = p.id] {
      if (self) self->finish_out(id, false);
    });
  }
}

// Completes one OUT transfer, when its time comes or, with forced set, through complete_next even
// while the endpoint is held. Everything that needs the lock is done in the inner block; the
// handler and the callback run after it, so both may send or submit on this same endpoint.
void SimEndpoint::finish_out(std::uint64_t id, bool forced) {
  std::optional<std::vector<std::uint8_t>> packet;
  PacketHandler handler;
  Pending p;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& x) { return x.id == id; });
    if (it == pending_.end()) return;  // cancelled or failed meanwhile
    if (hold_ && !forced) {
      it->scheduled = false;  // held since: timed again once released
      return;
    }
    p = std::move(*it);
    pending_.erase(it);
    // An injected failure leaves no trace on the device side: the transfer is not logged and its
    // bytes do not join the message being assembled.
    if (p.fail) {
      auto e = *p.fail;
      complete_locked(std::move(p), TransferStatus::Failed, e, Clock::now());
      return;
    }
    transfer_log_.push_back(p.length);
    out_assembly_.insert(out_assembly_.end(), p.buffer.begin(), p.buffer.begin() + static_cast<std::ptrdiff_t>(p.length));
    // Full packets leave the message open, and a short or empty one closes it. With a packet size
    // of 64, a transfer of 128 delivers nothing yet; a following one of 10 hands the handler 138
    // bytes, a following one of 0 hands it 128.
    if (p.length == 0 || p.length % max_packet_ != 0) packet = std::exchange(out_assembly_, {});
    handler = on_packet_;
  }
  // The device sees the message before the host learns that its transfer completed. A zero-length
  // transfer with nothing assembled before it does not reach the handler.
  if (packet && handler && !packet->empty()) handler(std::move(*packet));
  TransferOutcome out;
  out.status = TransferStatus::Completed;
  out.actual_length = p.length;
  out.buffer = std::move(p.buffer);
  p.done(std::move(out));
}

// Completes the oldest pending transfer by hand, hold or not, and returns false when there is
// none. An IN transfer ends with the bytes it has so far, possibly zero.
bool SimEndpoint::complete_next() {
  std::unique_lock lock(mutex_);
  if (pending_.empty()) return false;
  if (is_in()) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    complete_locked(std::move(p), TransferStatus::Completed, std::nullopt, Clock::now());
    return true;
  }
  std::uint64_t id = pending_.front().id;
  // finish_out locks mutex_ itself, so it must be free by then.
  lock.unlock();
  finish_out(id, true);
  return true;
}

void SimEndpoint::fail_pending(Error error) {
  std::lock_guard lock(mutex_);
  while (!pending_.empty()) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    complete_locked(std::move(p), TransferStatus::Failed, error, Clock::now());
  }
}

void SimEndpoint::cancel_all(std::uint64_t) {
  std::lock_guard lock(mutex_);
  // Leaves the transfers pending, as with a cancel that does not take effect; they can still
  // complete, fail or be detached later.
  if (ignore_cancel_) return;
  while (!pending_.empty()) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    complete_locked(std::move(p), TransferStatus::Cancelled, std::nullopt, Clock::now());
  }
}

// Takes the endpoint off the bus. Both queues are emptied so that neither unread packets nor half
// a message carry over to the next attach, and the pending transfers fail with the given error.
// Submits are refused until attach.
void SimEndpoint::detach(Error error) {
  std::lock_guard lock(mutex_);
  attached_ = false;
  in_packets_.clear();
  out_assembly_.clear();
  while (!pending_.empty()) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    complete_locked(std::move(p), TransferStatus::Failed, error, Clock::now());
  }
}

void SimEndpoint::attach(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  generation_ = generation;
  attached_ = true;
  // Wire time still booked by transfers from before the unplug must not delay the first ones after
  // it.
  link_free_at_ = {};
}

// ---- pipes, claims, handles ------------------------------------------------------------------

class SimPipe final : public platform::usb::BackendPipe {
 public:
  // The generation is fixed when the pipe is opened and goes along with each submit, where the
  // endpoint compares it with its own.
  SimPipe(std::shared_ptr<SimEndpoint> ep, std::uint64_t generation) : ep_(std::move(ep)), generation_(generation) {}
  tl::expected<void, Error> submit(std::vector<std::uint8_t> buffer, std::size_t length, CompletionFn done) override {
    return ep_->submit(generation_, std::move(buffer), length, std::move(done));
  }
  void cancel_all() override { ep_->cancel_all(generation_); }

 private:
  std::shared_ptr<SimEndpoint> ep_;
  std::uint64_t generation_;
};

// One opening of a device, tied to the generation it was opened in. Its info is a snapshot from
// that moment and does not follow a replug. The device's mutex guards the claim bookkeeping here
// as well as the device's own counts.
class SimHandle final : public platform::usb::DeviceHandle {
 public:
  SimHandle(std::shared_ptr<SimDevice> device, std::uint64_t generation, DeviceInfo info)
      : device_(std::move(device)), generation_(generation), info_(std::move(info)) {
    std::lock_guard lock(device_->mutex_);
    ++device_->handles_;
  }
  ~SimHandle() override {
    std::lock_guard lock(device_->mutex_);
    --device_->handles_;
  }
  const DeviceInfo& info() const override { return info_; }

 protected:
  // Shares the handle, so the device stays open as long as a claim exists, and gives the interface
  // back when destroyed.
  struct Claim final : BackendClaim {
    std::shared_ptr<SimHandle> handle;
    std::uint8_t number;
    Claim(std::shared_ptr<SimHandle> h, std::uint8_t n) : handle(std::move(h)), number(n) {}
    ~Claim() override { handle->release(number); }
    tl::expected<void, Error> set_alternate_setting(std::uint8_t n, std::uint8_t alt) override {
      return handle->select(n, alt);
    }
    tl::expected<std::unique_ptr<platform::usb::BackendPipe>, Error> open_pipe(
        const platform::usb::EndpointDescriptor& ep) override {
      return handle->pipe(ep.address);
    }
  };

  tl::expected<std::unique_ptr<BackendClaim>, Error> claim(std::uint8_t number) override {
    std::lock_guard lock(device_->mutex_);
    if (!live_locked()) return tl::unexpected(disconnected());
    if (device_->fail_claim_) return tl::unexpected(*device_->fail_claim_);
    const auto* config = device_->info_.active_config();
    bool exists = config && std::any_of(config->interfaces.begin(), config->interfaces.end(),
                                        [number](const auto& i) { return i.number == number; });
    if (!exists) return tl::unexpected(Error::make(Error::Kind::NotFound, "no such interface"));
    // The device's count for this generation covers all handles, claims_held_ only this one, so a
    // larger count means another handle holds something. If A holds one interface, B sees 1 > 0
    // and is refused, even for a different interface, while A sees 1 > 1 as false and may claim a
    // second. Claims left from before a replug count under their old generation and do not block.
    if (claimed_.count(number) || device_->claimed_by_generation_[generation_] > claims_held_) {
      return tl::unexpected(Error::make(Error::Kind::Busy, "the interface is claimed by another program"));
    }
    claimed_.insert(number);
    ++claims_held_;
    ++device_->claimed_by_generation_[generation_];
    // shared_from_this needs the handle to be owned by a shared_ptr, as SimBus::open makes it.
    return std::make_unique<Claim>(std::static_pointer_cast<SimHandle>(shared_from_this()), number);
  }

 private:
  bool live_locked() const { return device_->attached_ && device_->generation_ == generation_; }
  void release(std::uint8_t number) {
    std::lock_guard lock(device_->mutex_);
    claimed_.erase(number);
    --claims_held_;
    // Drops the entry at zero, so the map keeps no generation whose claims are all gone.
    if (--device_->claimed_by_generation_[generation_] == 0) device_->claimed_by_generation_.erase(generation_);
  }
  // Checks that the setting exists and records nothing: the endpoints of all settings are there
  // from the device's construction.
  tl::expected<void, Error> select(std::uint8_t number, std::uint8_t alt) {
    std::lock_guard lock(device_->mutex_);
    if (!live_locked()) return tl::unexpected(disconnected());
    const auto* config = device_->info_.active_config();
    bool exists = config && std::any_of(config->interfaces.begin(), config->interfaces.end(), [&](const auto& i) {
                    return i.number == number && i.alternate_setting == alt;
                  });
    if (!exists) return tl::unexpected(Error::make(Error::Kind::NotFound, "no such alternate setting"));
    return {};
  }
  tl::expected<std::unique_ptr<platform::usb::BackendPipe>, Error> pipe(std::uint8_t address) {
    std::shared_ptr<SimEndpoint> ep;
    {
      std::lock_guard lock(device_->mutex_);
      if (!live_locked()) return tl::unexpected(disconnected());
      auto it = device_->endpoints_.find(address);
      if (it == device_->endpoints_.end()) return tl::unexpected(Error::make(Error::Kind::NotFound, "no such endpoint"));
      ep = it->second;
    }
    return std::make_unique<SimPipe>(std::move(ep), generation_);
  }

  std::shared_ptr<SimDevice> device_;
  std::uint64_t generation_;
  DeviceInfo info_;
  std::set<std::uint8_t> claimed_;
  std::size_t claims_held_ = 0;
};

// ---- device ----------------------------------------------------------------------------------

SimDevice::SimDevice(SimBus* bus, DeviceInfo info) : bus_(bus), info_(std::move(info)) {
  for (const auto& c : info_.configurations) {
    for (const auto& i : c.interfaces) {
      for (const auto& e : i.endpoints) {
        // Alternate settings may repeat an address. They share one endpoint, which keeps the
        // packet size of the first descriptor found.
        if (endpoints_.count(e.address)) continue;
        std::shared_ptr<SimEndpoint> ep(new SimEndpoint(bus_, e.address, e.max_packet_size));
        // pump_locked locks this to keep the endpoint alive in its timed functions; left unset,
        // OUT transfers would not complete.
        ep->self_ = ep;
        endpoints_.emplace(e.address, std::move(ep));
      }
    }
  }
}

DeviceInfo SimDevice::info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

bool SimDevice::attached() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

std::shared_ptr<SimEndpoint> SimDevice::endpoint(std::uint8_t address) {
  std::lock_guard lock(mutex_);
  auto it = endpoints_.find(address);
  return it == endpoints_.end() ? nullptr : it->second;
}

// Stays in force for every open until it is called again with nullopt, unlike an endpoint's
// fail_next.
void SimDevice::fail_open(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  fail_open_ = std::move(error);
}

void SimDevice::fail_claim(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  fail_claim_ = std::move(error);
}

std::size_t SimDevice::claimed_interfaces() const {
  std::lock_guard lock(mutex_);
  std::size_t all = 0;
  // Sums over all generations, so a claim still held from before an unplug is counted too.
  for (const auto& [_, n] : claimed_by_generation_) all += n;
  return all;
}

std::size_t SimDevice::open_handles() const {
  std::lock_guard lock(mutex_);
  return handles_;
}

// ---- bus -------------------------------------------------------------------------------------

class SimWatch final : public platform::usb::HotplugRegistration {
 public:
  SimWatch(std::weak_ptr<SimBus> bus, std::uint64_t id) : bus_(std::move(bus)), id_(id) {}
  ~SimWatch() override {
    // The registration may outlive the bus, in which case there is nothing left to remove.
    if (auto bus = bus_.lock()) {
      std::lock_guard lock(bus->mutex_);
      bus->watches_.erase(id_);
    }
  }

 private:
  std::weak_ptr<SimBus> bus_;
  std::uint64_t id_;
};

std::shared_ptr<SimBus> SimBus::create() { return std::shared_ptr<SimBus>(new SimBus()); }

SimBus::SimBus() {
  // The thread gets a share of the scheduler and no pointer to the bus, so it can finish its loop
  // even after the bus is gone.
  thread_ = std::thread([sched = sched_] { run(sched); });
}

SimBus::~SimBus() {
  {
    std::lock_guard lock(sched_->mutex);
    // Whatever is still queued is dropped without running, so callbacks not yet due are not called
    // once the bus goes.
    sched_->stopping = true;
  }
  sched_->cv.notify_all();
  // The last share may go on the bus thread itself (in a scheduled function); that thread
  // then ends by itself, touching only the scheduler it shares.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SimBus::schedule(Clock::time_point when, std::function<void()> fn) {
  {
    std::lock_guard lock(sched_->mutex);
    sched_->timed.push(Timed{when, sched_->seq++, std::move(fn)});
  }
  // The new entry may be due before the one the thread is sleeping for, so it has to wake and look
  // again.
  sched_->cv.notify_all();
}

void SimBus::run(std::shared_ptr<Scheduler> sched) {
  std::unique_lock lock(sched->mutex);
  for (;;) {
    if (sched->stopping) break;
    if (sched->timed.empty()) {
      sched->cv.wait(lock);
      continue;
    }
    auto when = sched->timed.top().when;
    if (Clock::now() < when) {
      sched->cv.wait_until(lock, when);
      // The wait may end early because of a new entry, a stop or a spurious wake, so everything is
      // checked again from the top.
      continue;
    }
    // top() gives const access only. Moving out fn leaves the time and sequence number intact for
    // the pop that follows.
    auto fn = std::move(const_cast<Timed&>(sched->timed.top()).fn);
    sched->timed.pop();
    // The function may itself call schedule, which takes this mutex.
    lock.unlock();
    fn();
    // Releases the captures before locking again. They may hold the last share of the bus, whose
    // destructor takes the same mutex.
    fn = nullptr;
    lock.lock();
  }
  // Dropped outside the lock: the functions hold endpoints.
  auto rest = std::move(sched->timed);
  lock.unlock();
}

// Gives the device a new identity on the bus and wakes its endpoints. The caller holds the bus
// mutex, which guards next_address_, and must not hold the device's, which is taken here.
void SimBus::attach_locked(SimDevice& d) {
  std::uint8_t address = next_address_;
  // Addresses run from 1 to 127 and then start over. A replugged device takes the next one, which
  // changes its instance id and backend path, so a DeviceInfo listed earlier no longer opens it.
  next_address_ = next_address_ == 127 ? 1 : next_address_ + 1;
  std::lock_guard dlock(d.mutex_);
  d.info_.address = address;
  d.info_.instance_id = platform::usb::linux_instance_id(d.info_.bus_number, address);
  if (d.info_.bus_id.empty()) d.info_.bus_id = std::to_string(d.info_.bus_number);
  d.info_.backend_path = fmt::format("sim:{}:{}", d.info_.bus_number, address);
  d.attached_ = true;
  ++d.generation_;
  for (auto& [_, ep] : d.endpoints_) ep->attach(d.generation_);
}

std::shared_ptr<SimDevice> SimBus::plug(DeviceInfo info) {
  if (info.bus_number == 0) info.bus_number = 1;
  std::shared_ptr<SimDevice> d(new SimDevice(this, std::move(info)));
  {
    std::lock_guard lock(mutex_);
    attach_locked(*d);
    // The device stays in the list after an unplug, which is why listing and opening check that it
    // is attached.
    devices_.push_back(d);
  }
  // Outside the block above, since notify locks the bus mutex itself.
  notify({platform::usb::HotplugNotice::Kind::Arrived, d->info()});
  return d;
}

void SimBus::unplug(SimDevice& d) {
  DeviceInfo info;
  std::vector<std::shared_ptr<SimEndpoint>> eps;
  {
    std::lock_guard lock(mutex_);
    std::lock_guard dlock(d.mutex_);
    // A second unplug changes nothing and sends no second notice.
    if (!d.attached_) return;
    d.attached_ = false;
    info = d.info_;
    for (auto& [_, ep] : d.endpoints_) eps.push_back(ep);
  }
  // The failed transfers are scheduled ahead of the Left notice. The device is already marked as
  // gone, so no new claim or pipe can be opened meanwhile.
  for (auto& ep : eps) ep->detach(disconnected());
  notify({platform::usb::HotplugNotice::Kind::Left, std::move(info)});
}

void SimBus::replug(SimDevice& d, std::optional<std::vector<std::uint8_t>> port_chain) {
  {
    std::lock_guard lock(mutex_);
    {
      std::lock_guard dlock(d.mutex_);
      if (d.attached_) return;
      if (port_chain) d.info_.port_chain = *port_chain;
    }
    // The device's lock has to be released by now, because attach_locked takes it again.
    attach_locked(d);
  }
  notify({platform::usb::HotplugNotice::Kind::Arrived, d.info()});
}

void SimBus::fail_listing(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  fail_listing_ = std::move(error);
}

tl::expected<std::vector<DeviceInfo>, Error> SimBus::list_devices() {
  std::lock_guard lock(mutex_);
  if (fail_listing_) return tl::unexpected(*fail_listing_);
  std::vector<DeviceInfo> out;
  for (const auto& d : devices_) {
    // The device is locked twice here, but unplug and replug need the bus mutex held above, so its
    // state cannot change in between.
    if (d->attached()) out.push_back(d->info());
  }
  return out;
}

tl::expected<std::shared_ptr<platform::usb::DeviceHandle>, Error> SimBus::open(const DeviceInfo& device) {
  std::shared_ptr<SimDevice> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
      // The path contains the address given at the last attach, so an entry listed before a replug
      // matches nothing and open reports NoDevice.
      if (d->attached() && d->info().backend_path == device.backend_path) found = d;
    }
  }
  if (!found) return tl::unexpected(disconnected());
  std::uint64_t gen;
  DeviceInfo info;
  {
    std::lock_guard dlock(found->mutex_);
    // Checked again because the device may have been unplugged since the search released the bus
    // mutex.
    if (!found->attached_) return tl::unexpected(disconnected());
    if (found->fail_open_) return tl::unexpected(*found->fail_open_);
    // Read under the same lock as the info, so both describe the same attach. The lock must end
    // before the handle is made, as its constructor takes it too.
    gen = found->generation_;
    info = found->info_;
  }
  return std::make_shared<SimHandle>(found, gen, std::move(info));
}

// Reports changes from now on: devices already plugged in are not announced. The watch lasts as
// long as the returned registration.
tl::expected<std::unique_ptr<platform::usb::HotplugRegistration>, Error> SimBus::watch_hotplug(
    std::function<void(platform::usb::HotplugNotice)> notify) {
  std::lock_guard lock(mutex_);
  auto id = next_watch_++;
  watches_.emplace(id, std::move(notify));
  return std::make_unique<SimWatch>(weak_from_this(), id);
}

std::size_t SimBus::hotplug_watches() const {
  std::lock_guard lock(mutex_);
  return watches_.size();
}

void SimBus::notify(platform::usb::HotplugNotice notice) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    // Fixes the recipients at the time of the event, so a watch registered after it does not get
    // this notice.
    for (const auto& [id, _] : watches_) ids.push_back(id);
  }
  // The bus thread ends before the bus does, so `this` is safe there; a shared handle taken
  // on it could end up the last one and destroy the bus on its own thread.
  schedule(Clock::now(), [bus = this, ids = std::move(ids), notice = std::move(notice)] {
    for (auto id : ids) {
      std::function<void(platform::usb::HotplugNotice)> fn;
      {
        std::lock_guard lock(bus->mutex_);
        auto it = bus->watches_.find(id);
        // The watch was dropped between the event and its delivery.
        if (it == bus->watches_.end()) continue;
        // A copy, so that it can be called without the lock; the callback may list devices or drop
        // its own registration, and both lock the bus.
        fn = it->second;
      }
      fn(notice);
    }
  });
}

// Builds the info for a full-speed device on port 1 of bus 1 with a single configuration. Address,
// instance id and backend path are left for plug to fill in. Give each device its own port_chain
// where a test tells them apart by port.
DeviceInfo simple_device(std::uint16_t vendor_id, std::uint16_t product_id,
                         std::vector<platform::usb::InterfaceDescriptor> interfaces) {
  DeviceInfo info;
  info.vendor_id = vendor_id;
  info.product_id = product_id;
  info.bus_number = 1;
  info.bus_id = "1";
  info.port_chain = {1};
  info.speed = platform::usb::Speed::Full;
  info.active_configuration = 1;
  info.configurations.push_back({1, std::move(interfaces)});
  return info;
}

}  // namespace testkit::usb_sim
