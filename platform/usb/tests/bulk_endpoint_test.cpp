/*
 * Drives BulkEndpoint through a hand-operated pipe to check its counting, order, waiting and
 * lifetime rules. ManualPipe stores each submitted buffer with its callback in a Shared block, and
 * complete_first later runs the oldest callback as a backend would. The tests copy the shared
 * pointer before the pipe moves into the endpoint, so they can still complete transfers from
 * another thread or after the endpoint is destroyed.
 */
#include "platform/usb/transfer.hpp"

#include <platform/runtime/runtime.hpp>
#include <platform/runtime/testing/block_on.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace platform::usb;
using platform::runtime::Runtime;
using platform::runtime::testing::block_on;

namespace {

// Keeps submitted transfers until the test completes them.
struct ManualPipe final : BackendPipe {
  struct Shared {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::uint8_t>, CompletionFn>> pending;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  tl::expected<void, Error> submit(std::vector<std::uint8_t> buffer, std::size_t length, CompletionFn done) override {
    // Sized to length here, so that complete_first can report the buffer's size as actual_length.
    buffer.resize(length);
    std::lock_guard lock(shared->mutex);
    shared->pending.emplace_back(std::move(buffer), std::move(done));
    return {};
  }
  void cancel_all() override {}
};

void complete_first(ManualPipe::Shared& s, TransferStatus status) {
  // The entry is moved out under the lock but its callback runs after the lock is released, so a
  // callback that submits again would not deadlock. The list must not be empty.
  std::pair<std::vector<std::uint8_t>, CompletionFn> p;
  {
    std::lock_guard lock(s.mutex);
    p = std::move(s.pending.front());
    s.pending.erase(s.pending.begin());
  }
  TransferOutcome out;
  out.status = status;
  out.actual_length = p.first.size();
  out.buffer = std::move(p.first);
  p.second(std::move(out));
}

EndpointDescriptor bulk_out() { return {0x01, 0x02, 64}; }

TEST(BulkEndpoint, CountsOutstandingUntilTakenAndKeepsCompletionOrder) {
  auto pipe = std::make_unique<ManualPipe>();
  auto shared = pipe->shared;
  BulkEndpoint ep(bulk_out(), std::move(pipe));
  ASSERT_TRUE(ep.submit(std::vector<std::uint8_t>(3, 1), 3));
  ASSERT_TRUE(ep.submit(std::vector<std::uint8_t>(5, 2), 5));
  EXPECT_EQ(ep.outstanding(), 2u);
  // Both transfers are still pending in the pipe: they count as outstanding, yet there is nothing
  // to take.
  EXPECT_FALSE(ep.try_take());
  complete_first(*shared, TransferStatus::Completed);
  complete_first(*shared, TransferStatus::Cancelled);
  EXPECT_EQ(ep.ready(), 2u);
  auto a = ep.try_take();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->actual_length, 3u);
  EXPECT_TRUE(a->ok());
  auto b = ep.next_blocking(std::chrono::milliseconds(10));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, TransferStatus::Cancelled);
  // Completion left the count at 2; the two takes brought it to 0.
  EXPECT_EQ(ep.outstanding(), 0u);
  EXPECT_FALSE(ep.next_blocking(std::chrono::milliseconds(1)));
}

TEST(BulkEndpoint, AsyncWaitWakesOnACompletionFromAnotherThreadAndHonoursItsDeadline) {
  auto rt = Runtime::start({.io_threads = 2}).value();
  auto pipe = std::make_unique<ManualPipe>();
  auto shared = pipe->shared;
  BulkEndpoint ep(bulk_out(), std::move(pipe));
  ASSERT_TRUE(ep.submit(std::vector<std::uint8_t>(7, 0), 7));
  // Nothing has completed yet, so this wait ends at its deadline with no outcome. The transfer
  // stays pending and is the one the second next receives.
  auto timed_out = block_on(*rt, ep.next(platform::runtime::deadline_after(std::chrono::milliseconds(5))));
  EXPECT_FALSE(timed_out);
  // The delay makes it likely that next is already suspended when the outcome arrives; the
  // expected result is the same if it is not.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    complete_first(*shared, TransferStatus::Completed);
  });
  auto got = block_on(*rt, ep.next());
  t.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->actual_length, 7u);
}

TEST(BulkEndpoint, ACompletionAfterTheEndpointIsGoneIsDropped) {
  auto pipe = std::make_unique<ManualPipe>();
  auto shared = pipe->shared;
  {
    BulkEndpoint ep(bulk_out(), std::move(pipe));
    // The pending callback stays in shared beyond this scope, while the State it points to weakly
    // goes with the endpoint.
    ASSERT_TRUE(ep.submit(std::vector<std::uint8_t>(1, 0), 1));
  }
  complete_first(*shared, TransferStatus::Completed);  // must not touch the freed endpoint
}

}  // namespace
