#pragma once
// The Updater on the drained UI loop, over simulated vehicle interfaces on the simulated bus
// and the HTTPS fixture server as the release bucket, with every wait in milliseconds. The
// update steps are fakes that report progress and "install" a release by changing what the
// simulated device reports, so the road around them (restarts, returns, confirmations,
// continuations) runs for real.
#include "marrowby_vi_gui/ui/testing/ui_host.hpp"
#include "marrowby_vi_gui/updater/updater.hpp"
#include "sim_devices.hpp"

#include <platform/log/testing/capture.hpp>
#include <platform/runtime/oneshot.hpp>
#include <testkit/https_server.hpp>
#include <testkit/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <map>
#include <mutex>

namespace updater_test {

using namespace device_test;
using namespace marrowby_vi_gui;
using namespace marrowby_vi_gui::updater;
using namespace std::chrono_literals;
namespace rt = platform::runtime;
using S = UpdateStatus;
using Cx = Updater::Cx;

// A channel manifest (schema 3) as the bucket publishes it.
inline std::string manifest(const std::string& version, const std::string& requires_firmware = "",
                            const std::string& bridge = "", int hardware_revision = 3, int protocol_version = 1) {
  std::string requirement;
  if (!requires_firmware.empty()) requirement = fmt::format(R"("requires":{{"firmware":"{}"}},)", requires_firmware);
  std::string bridge_key;
  if (!bridge.empty()) bridge_key = fmt::format(R"("bridge":"{}",)", bridge);
  return fmt::format(
      R"({{"schemaVersion":3,"version":"{}","protocolVersion":{},"hardwareRevision":{},{}{}"image":{{"href":"https://releases.test/images/{}.bin","sha256":null}},"releasedAt":"2024-05-01"}})",
      version, protocol_version, hardware_revision, requirement, bridge_key, version);
}

inline std::string factory_manifest(const std::string& version, int hardware_revision = 3) {
  return fmt::format(
      R"({{"schemaVersion":1,"version":"{}","hardwareRevision":{},"image":{{"href":"https://releases.test/r/{}.bin","sha256":"ab"}}}})",
      version, hardware_revision, version);
}

inline constexpr const char* kStable = "marrowby-vi/manifest.json";
inline constexpr const char* kBeta = "marrowby-vi/beta/manifest.json";
inline constexpr const char* kFactory = "marrowby-vi/factory/manifest.json";

// Sets the version the simulated device reports.
inline void set_version(vi::SimulatedVehicleInterface& d, const std::string& text) {
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &patch);
  d.with_state<vi::DeviceRequests>([&](vi::DeviceRequests& s) {
    s.version_major = static_cast<std::uint16_t>(major);
    s.version_minor = static_cast<std::uint16_t>(minor);
    s.version_patch = patch;
  });
}
inline void set_version(PluggedDevice& d, const std::string& text) { set_version(*d.device, text); }

// A gate a fake step waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::optional<rt::OneShotSender<bool>> tx;
  std::optional<rt::OneShotReceiver<bool>> rx;
  Gate() {
    auto [s, r] = rt::oneshot<bool>();
    tx.emplace(std::move(s));
    rx.emplace(std::move(r));
  }
  void open() {
    std::lock_guard lock(mutex);
    if (tx) std::exchange(tx, std::nullopt)->send(true);
  }
  asio::awaitable<void> wait() {
    std::optional<rt::OneShotReceiver<bool>> r;
    {
      std::lock_guard lock(mutex);
      r = std::exchange(rx, std::nullopt);
    }
    if (r) (void)co_await r->recv();
  }
};

// The device the fake firmware step "installs" a release on, held weakly: a step still
// running once the test let go of the device changes nothing.
class InstallTarget {
 public:
  InstallTarget& operator=(const PluggedDevice* d) {
    std::lock_guard lock(mutex_);
    device_ = d ? d->device : nullptr;
    return *this;
  }
  InstallTarget& operator=(std::nullptr_t) { return *this = static_cast<const PluggedDevice*>(nullptr); }
  std::shared_ptr<vi::SimulatedVehicleInterface> lock() const {
    std::lock_guard lock(mutex_);
    return device_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<vi::SimulatedVehicleInterface> device_;
};

// What the fake steps read and record. The steps own it (each step's coroutine holds a share),
// so a step still running on an io thread while the fixture goes reaches nothing of the
// fixture's.
struct FakeStepState {
  std::atomic<int> firmware_runs{0}, recovery_runs{0}, bootloader_runs{0}, confirm_runs{0};
  std::mutex seen_mutex;
  std::vector<std::string> installed;  // the releases the firmware step was given, in order
  std::vector<RecoveryTarget> recovery_targets;
  InstallTarget installs_on;  // none: nowhere
  std::shared_ptr<Gate> firmware_gate;  // the firmware step waits here after Writing, when set
  std::optional<std::string> firmware_error;
  std::shared_ptr<Gate> bootloader_gate;
  std::optional<std::string> bootloader_error;
  ConfirmOutcome confirm_outcome{ConfirmOutcome::State{0}};
  std::shared_ptr<Gate> confirm_gate;
};

// The fake steps, each a coroutine holding its share of the state (a lambda's captures would
// go with the Updater that holds the lambda, while its coroutine may still run).
inline asio::awaitable<FirmwareStepResult> fake_firmware(std::shared_ptr<FakeStepState> s, FirmwareStepInput in) {
  ++s->firmware_runs;
  {
    std::lock_guard lock(s->seen_mutex);
    s->installed.push_back(in.release.version);
  }
  in.progress.send_now(S::Downloading{0.5f});
  in.progress.send_now(S::Writing{0.25f});
  if (auto gate = s->firmware_gate) co_await gate->wait();
  in.progress.send_now(S::Finalizing{});
  if (s->firmware_error) co_return FirmwareStepResult{std::move(in.client), s->firmware_error};
  if (auto device = s->installs_on.lock()) set_version(*device, in.release.version);
  co_return FirmwareStepResult{std::move(in.client), std::nullopt};
}

inline asio::awaitable<ConfirmResult> fake_confirm(std::shared_ptr<FakeStepState> s, ConfirmInput in) {
  ++s->confirm_runs;
  in.seconds.send_now(5);
  if (auto gate = s->confirm_gate) co_await gate->wait();
  co_return ConfirmResult{std::move(in.client), s->confirm_outcome};
}

inline asio::awaitable<RecoveryStepResult> fake_recovery(std::shared_ptr<FakeStepState> s, RecoveryStepInput in) {
  ++s->recovery_runs;
  {
    std::lock_guard lock(s->seen_mutex);
    s->recovery_targets.push_back(in.target);
  }
  std::string version = in.target.release() ? in.target.release()->release.version : "1.1.0";
  in.progress.send_now(RecoveryProgress{version, S::Writing{0.5f}});
  UpdateOutcome outcome;
  if (const auto* after = in.target.after_firmware()) outcome.firmware = after->firmware_version;
  outcome.recovery = version;
  co_return RecoveryStepResult{std::move(in.client), outcome};
}

inline asio::awaitable<BootloaderStepResult> fake_bootloader(std::shared_ptr<FakeStepState> s, BootloaderStepInput in) {
  ++s->bootloader_runs;
  in.progress.send_now(BootloaderStep::Writing{1, 4});
  if (auto gate = s->bootloader_gate) co_await gate->wait();
  // The real step uses the client up (the device restarts into its boot mode).
  if (in.client) co_await marrowby_vi_client::transport::shutdown_transport(*in.client);
  co_return BootloaderStepResult{in.mac, s->bootloader_error};
}

class UpdaterTest : public ::testing::Test, public ui::testing::UiHost, public SimDevices {
 public:
  testkit::TestCa ca;
  testkit::HttpsServer server{ca};
  testkit::TempDir dir{"updater"};
  std::atomic<bool> usage{true};
  // What the fake steps saw and what they do, by the names the tests use.
  std::shared_ptr<FakeStepState> fake = std::make_shared<FakeStepState>();
  std::atomic<int>& firmware_runs = fake->firmware_runs;
  std::atomic<int>& recovery_runs = fake->recovery_runs;
  std::atomic<int>& bootloader_runs = fake->bootloader_runs;
  std::atomic<int>& confirm_runs = fake->confirm_runs;
  std::mutex& seen_mutex = fake->seen_mutex;
  std::vector<std::string>& installed = fake->installed;
  std::vector<RecoveryTarget>& recovery_targets = fake->recovery_targets;
  InstallTarget& installs_on = fake->installs_on;
  std::shared_ptr<Gate>& firmware_gate = fake->firmware_gate;
  std::optional<std::string>& firmware_error = fake->firmware_error;
  std::shared_ptr<Gate>& bootloader_gate = fake->bootloader_gate;
  std::optional<std::string>& bootloader_error = fake->bootloader_error;
  ConfirmOutcome& confirm_outcome = fake->confirm_outcome;
  std::shared_ptr<Gate>& confirm_gate = fake->confirm_gate;
  std::optional<ui::Entity<Updater>> updater;
  // What the Updater passed through, in order, noted each time it notified: a state that lasts
  // only a moment is in the record even when no wait looked at that moment.
  std::vector<UpdateStatus> statuses;
  std::vector<std::size_t> connections;  // the index of each DeviceConnection alternative
  ui::Subscription recording;

  UpdaterConfig quick_config() {
    UpdaterConfig c;
    c.arrival_settle = 60ms;
    // Out of the way: the tests of its end set it short themselves.
    c.restart_wait = 30s;
    c.open = quick_open_config();
    c.open.reply_timeout = 1s;
    c.restart.reply_wait = 100ms;
    c.http.extra_ca_file = ca.ca_file().string();
    // No test here waits these out: they only end a request the server would never answer.
    c.http.connect_timeout = 30s;
    c.http.read_timeout = 30s;
    return c;
  }

  UpdateSteps fake_steps() {
    UpdateSteps s;
    s.firmware = [f = fake](FirmwareStepInput in) { return fake_firmware(f, std::move(in)); };
    s.confirm = [f = fake](ConfirmInput in) { return fake_confirm(f, std::move(in)); };
    s.recovery = [f = fake](RecoveryStepInput in) { return fake_recovery(f, std::move(in)); };
    s.bootloader = [f = fake](BootloaderStepInput in) { return fake_bootloader(f, std::move(in)); };
    return s;
  }

  UpdaterEnv env() {
    UpdaterEnv e;
    e.runtime = RuntimeHandle(*rt);
    e.usb = usb;
    e.bucket_base = server.base_url();
    e.settings_file = dir / "settings.json";
    e.usage_data = &usage;
    e.carried_bootloader_digest = std::nullopt;
    e.config = quick_config();
    e.steps = fake_steps();
    return e;
  }

  void SetUp() override { server.put(kStable, manifest("1.4.2")); }
  // The Updater goes first, then the runtime stops: a task it left running reaches none of
  // the members below (the server, the gates) while they go.
  void TearDown() override {
    recording.reset();
    updater.reset();
    loop.drain();
    stop();
  }

  // A device the bucket's manifests suit: protocol 1, board 3.
  PluggedDevice plug_device(VehicleInterfaceUsb usb_config = {}) {
    auto d = plug(std::move(usb_config));
    d.with_state([](vi::DeviceRequests& s) { s.protocol_version = 1; });
    return d;
  }

  void make(UpdaterEnv e) {
    updater = make_updater(app, std::move(e));
    recording = updater->observe([this] { note(); });
    note();
    loop.drain();
  }
  void note() {
    const auto& now = u();
    if (statuses.empty() || !(statuses.back() == now.status)) statuses.push_back(now.status);
    if (connections.empty() || connections.back() != now.connection.value.index()) connections.push_back(now.connection.value.index());
  }
  // Whether the Updater's connection has been a `T` since it was made.
  template <class T>
  bool connection_was() const {
    const auto kind = DeviceConnection(T{}).value.index();
    return std::find(connections.begin(), connections.end(), kind) != connections.end();
  }
  void make() { make(env()); }

  const Updater& u() const { return updater->read(); }
  template <class F>
  void act(F f) {
    updater->update([&](Updater& self, Cx& cx) { f(self, cx); });
  }
  // The limits of the waits below only end a test that would otherwise hang.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return loop.drain_until(done, limit);
  }
  // For state of other threads (the bus, the blocking pool): polls while draining the loop.
  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      loop.drain();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  template <class T>
  bool wait_status(std::chrono::milliseconds limit = 30s) {
    return wait_for([&] { return u().status.is<T>(); }, limit);
  }
  bool wait_connected() {
    return wait_for([&] { return u().connected() != nullptr && !u().status.is<S::Checking>() && !u().status.is<S::Idle>(); });
  }
  std::string status_text() const { return u().status.log_form(); }
  std::optional<std::string> not_connected_message() const {
    const auto* n = u().connection.get_if<DeviceConnection::NotConnected>();
    return n ? n->message : std::optional<std::string>("(not NotConnected)");
  }
};

}  // namespace updater_test
