/*
 * Runs a real Transport against an in-memory link, so that tests can play the device by hand or
 * attach a simulated one. SetUp moves the client's link halves into the transport, and the test
 * keeps the device's end. The helpers run coroutines on the runtime and block the test's thread,
 * so a test reads as a row of plain calls. TearDown shuts the transport down while the runtime
 * still runs; the destructor stops the runtime afterwards.
 */
#pragma once
// A transport over in-memory link halves, with the device's end at hand.
#include "marrowby_vi_client/protocol/exchange.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/link/memory_link.hpp"
#include "testkit/link/scripted_device.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace transport_test {

using namespace std::chrono_literals;
namespace rt = platform::runtime;
using marrowby_vi_client::protocol::Bytes;
using marrowby_vi_client::protocol::ByteSlice;
using marrowby_vi_client::protocol::TransportError;
using marrowby_vi_client::transport::Transport;

// Waits (without a fixed sleep) until `condition` holds; false after a generous limit.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  // The condition is tried before the clock is looked at, so it is checked at least once even with
  // a limit of zero.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct TransportFixture : ::testing::Test {
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start({.io_threads = 4, .blocking_threads = 2}).value();
  // After SetUp the reader and writer in here are moved from; only the device's end remains
  // usable, through `device`.
  testkit::link::MemoryLink link = testkit::link::make_memory_link();
  std::shared_ptr<testkit::link::DeviceEnd> device = link.device;
  std::optional<Transport> transport;

  // The runtime's threads stop before the link and the transport go.
  ~TransportFixture() override { runtime->shutdown(); }

  void SetUp() override { transport.emplace(Transport::create(*runtime, std::move(link.reader), std::move(link.writer))); }
  void TearDown() override {
    // A test may have moved the transport away with drop_transport. It then tests false, and there
    // is nothing to shut down.
    if (transport && *transport) block_on(marrowby_vi_client::transport::shutdown_transport(*transport));
    transport.reset();
  }

  template <class T>
  T block_on(asio::awaitable<T> op) {
    return rt::testing::block_on(*runtime, std::move(op));
  }
  // The coroutine outlives the calling expression, so a lambda passed here must take its state as
  // parameters and not as captures: the closure is gone while the coroutine still runs.
  template <class T>
  rt::JoinHandle<T> spawn(asio::awaitable<T> op) {
    return runtime->spawn(std::move(op));
  }

  // One request with the given payload, sent and answered through the transport.
  tl::expected<Bytes, TransportError> transfer(Bytes payload) {
    return block_on([](Transport& t, Bytes p) -> asio::awaitable<tl::expected<Bytes, TransportError>> {
      ByteSlice slices[] = {p};
      auto op = marrowby_vi_client::protocol::protocol_transfer_vectored(t, slices);
      co_return co_await std::move(op);
    }(*transport, std::move(payload)));
  }

  // Returns without waiting for a reply, which recv fetches later. The caller must keep the
  // PendingRequest, since letting go of it removes the routing entry for its id.
  tl::expected<marrowby_vi_client::protocol::PendingRequest, TransportError> send(Bytes payload) {
    return block_on([](Transport& t, Bytes p)
                        -> asio::awaitable<tl::expected<marrowby_vi_client::protocol::PendingRequest, TransportError>> {
      ByteSlice slices[] = {p};
      auto op = marrowby_vi_client::protocol::protocol_send_vectored(t, slices);
      co_return co_await std::move(op);
    }(*transport, std::move(payload)));
  }

  // Can be called again on the same request when the device sends several frames with one id.
  tl::expected<Bytes, TransportError> recv(marrowby_vi_client::protocol::PendingRequest& pending) {
    return block_on([](marrowby_vi_client::protocol::PendingRequest& p) -> asio::awaitable<tl::expected<Bytes, TransportError>> {
      auto op = marrowby_vi_client::protocol::recv_routed_frame(p);
      co_return co_await std::move(op);
    }(pending));
  }

  // The next frame the client wrote, waited for.
  testkit::link::DeviceFrame device_frame() {
    auto f = block_on([](testkit::link::DeviceEnd& d) -> asio::awaitable<std::optional<testkit::link::DeviceFrame>> {
      auto op = d.next_frame();
      co_return co_await std::move(op);
    }(*device));
    // Turns the end of the stream into a test failure instead of reading an empty optional.
    if (!f) throw std::runtime_error("the client's writer went away");
    return *f;
  }
};

}  // namespace transport_test
