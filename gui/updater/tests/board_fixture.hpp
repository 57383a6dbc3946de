#pragma once
// The simulated board of testkit for the bootloader step: its own bus and runtime, a capture
// of the log, and the waits of the step.
#include "platform/log/testing/capture.hpp"
#include "testkit/rom_loader/simulated_board.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace updater_test {

using namespace std::chrono_literals;
namespace reflash = marrowby_vi_client::reflash;
using testkit::rom_loader::kBoardMac;
using testkit::rom_loader::kTestNamespace;

// For state another thread changes once and keeps (the board entering its boot mode).
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct BoardFixture : ::testing::Test, testkit::usb_sim::SimDevices, testkit::rom_loader::SimulatedBoard {
  BoardFixture() : SimDevices(4), SimulatedBoard(static_cast<testkit::usb_sim::SimDevices&>(*this)) {
    env.config.boot_port_wait = 3s;  // a failure may wait it out
    env.config.return_wait = 3s;
  }
  std::shared_ptr<platform::log::testing::Capture> capture = std::make_shared<platform::log::testing::Capture>();
  platform::log::SubscriberHandle capture_handle = platform::log::add_subscriber(capture);

  void TearDown() override {
    stop();
    if (HasFailure()) std::cerr << capture->dump();
  }

  template <class T>
  T block_on(asio::awaitable<T> op) {
    return run(std::move(op));
  }
};

}  // namespace updater_test
