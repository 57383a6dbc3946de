#pragma once
// Transfers on one opened bulk endpoint. A backend runs them; `BulkEndpoint` keeps the
// completions in order and lets tasks await them (async) or threads collect them (blocking).
// The backend's completion callbacks only queue the outcome and wake a waiter, which resumes
// on its own executor: no client code ever runs on a backend's event thread.
#include "platform/usb/descriptors.hpp"
#include "platform/usb/error.hpp"

#include <platform/runtime/waker.hpp>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::usb {

enum class TransferStatus : std::uint8_t { Completed, Cancelled, Failed };

struct TransferOutcome {
  TransferStatus status = TransferStatus::Completed;
  std::vector<std::uint8_t> buffer;  // the transfer's buffer, handed back for reuse
  std::size_t actual_length = 0;     // bytes moved (IN: bytes received into `buffer`)
  std::optional<Error> error;        // set when status is Failed

  bool ok() const { return status == TransferStatus::Completed; }
};

using CompletionFn = std::function<void(TransferOutcome)>;

// What a backend implements for one opened endpoint.
class BackendPipe {
 public:
  virtual ~BackendPipe() = default;
  // Starts one transfer of `length` bytes (OUT: buffer[0, length) is sent; IN: up to `length`
  // bytes are received into the buffer). `done` is called once, from any thread, when the
  // transfer ends, also when it was cancelled. When submit fails, `done` is never called.
  virtual tl::expected<void, Error> submit(std::vector<std::uint8_t> buffer, std::size_t length,
                                           CompletionFn done) = 0;
  // Asks every transfer still running to end; each reports through its `done` as it does.
  virtual void cancel_all() = 0;
};

// An opened bulk endpoint: submitted transfers and their completions, in completion order.
class BulkEndpoint {
 public:
  BulkEndpoint(EndpointDescriptor descriptor, std::unique_ptr<BackendPipe> pipe);
  BulkEndpoint(const BulkEndpoint&) = delete;
  BulkEndpoint& operator=(const BulkEndpoint&) = delete;
  // Releases the pipe. Transfers that never came back are left to the backend.
  ~BulkEndpoint();

  const EndpointDescriptor& descriptor() const { return descriptor_; }
  std::uint16_t max_packet_size() const { return descriptor_.max_packet_size; }

  tl::expected<void, Error> submit(std::vector<std::uint8_t> buffer, std::size_t length);
  // Transfers submitted whose outcome has not been taken yet (running or completed).
  std::size_t outstanding() const;
  // Completed transfers waiting to be taken.
  std::size_t ready() const;

  std::optional<TransferOutcome> try_take();
  // The next outcome, or nothing at the deadline. Safe to abandon: an outcome is only taken
  // when it is returned.
  asio::awaitable<std::optional<TransferOutcome>> next(runtime::Deadline deadline = std::nullopt);
  // For the thread that releases a link half: waits up to `timeout` for the next outcome.
  std::optional<TransferOutcome> next_blocking(std::chrono::steady_clock::duration timeout);
  void cancel_all();

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<TransferOutcome> done;
    std::size_t outstanding = 0;
    runtime::WakerList wakers;
  };
  static void complete(const std::shared_ptr<State>& state, TransferOutcome outcome);

  EndpointDescriptor descriptor_;
  std::unique_ptr<BackendPipe> pipe_;
  std::shared_ptr<State> state_;
};

}  // namespace platform::usb
