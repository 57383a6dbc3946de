#pragma once
// A transport over in-memory link halves to the simulated vehicle interface (its request
// handlers installed), an HTTPS fixture server for the images, the shared HTTP client trusting
// it, and a sink that keeps what it was told.
#include "firmware_image.hpp"
#include "marrowby_vi_gui/updater/install_progress.hpp"

#include "marrowby_vi_client/transport/transport.hpp"
#include "marrowby_vi_releases/digest.hpp"
#include "marrowby_vi_releases/manifest.hpp"
#include "platform/http/client.hpp"
#include "platform/log/testing/capture.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/https_server.hpp"
#include "testkit/link/memory_link.hpp"
#include "testkit/vehicle_interface/handlers/device_requests.hpp"
#include "testkit/vehicle_interface/memory_host.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace updater_test {

using namespace std::chrono_literals;
namespace rt = platform::runtime;
namespace sim = testkit::vehicle_interface;
using marrowby_vi_client::transport::Transport;
using marrowby_vi_gui::updater::InstallProgress;
using marrowby_vi_gui::updater::InstallStage;
using Bytes = std::vector<std::uint8_t>;

class RecordingSink final : public marrowby_vi_gui::updater::ProgressSink {
 public:
  void report(std::string_view label, const InstallProgress& p) override {
    std::lock_guard lock(mutex_);
    labels_.emplace_back(label);
    reports_.push_back(p);
  }
  std::vector<InstallProgress> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<std::string> labels() const {
    std::lock_guard lock(mutex_);
    return labels_;
  }
  std::vector<InstallProgress> of(InstallStage stage) const {
    std::vector<InstallProgress> out;
    for (const auto& p : reports()) {
      if (p.stage == stage) out.push_back(p);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
  std::vector<InstallProgress> reports_;
};

struct StepFixture : ::testing::Test {
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start({.io_threads = 4, .blocking_threads = 2}).value();
  testkit::TestCa ca;
  testkit::HttpsServer server{ca};
  std::shared_ptr<platform::http::Client> http =
      platform::http::Client::create({.read_timeout = 5s, .extra_ca_file = ca.ca_file().string()});
  std::shared_ptr<sim::SimulatedVehicleInterface> device = sim::SimulatedVehicleInterface::create(runtime->executor());
  std::shared_ptr<sim::MemoryHost> host;
  std::optional<Transport> transport;
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  platform::log::SubscriberHandle capture_handle = platform::log::add_subscriber(capture);
  RecordingSink sink;

  void SetUp() override {
    auto link = testkit::link::make_memory_link();
    transport.emplace(Transport::create(*runtime, std::move(link.reader), std::move(link.writer)));
    transport->timeout = 2s;
    sim::install_request_handlers(*device);
    host = sim::MemoryHost::attach(runtime->executor(), device, link.device);
  }
  void TearDown() override {
    if (transport && *transport) block_on(marrowby_vi_client::transport::shutdown_transport(*transport));
    transport.reset();
    host->stop();
    if (HasFailure()) std::cerr << capture->dump();
  }

  template <class T>
  T block_on(asio::awaitable<T> op) {
    return rt::testing::block_on(*runtime, std::move(op));
  }
  template <class F>
  auto model(F&& f) {
    return device->with_state<sim::DeviceRequests>(std::forward<F>(f));
  }
  std::size_t sent(std::uint16_t code) const { return device->request_count(code); }

  // Puts `bytes` on the server at `path`; the record points at it with its digest.
  marrowby_vi_releases::update::ImageRecord publish(const std::string& path, const Bytes& bytes,
                                            marrowby_vi_releases::update::ImageAuth auth = {}) {
    server.put(path, std::string(bytes.begin(), bytes.end()), "application/octet-stream");
    return {server.url(path), marrowby_vi_releases::sha256_hex(bytes), auth};
  }
};

}  // namespace updater_test
