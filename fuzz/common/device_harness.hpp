#pragma once
// For fuzzers of what a device sends back: one runtime for the whole run, and per input a
// transport over an in-memory link whose device answers each request with the next reply
// read from the input. Once the replies run out the link fails, which ends every request
// still waiting, so no input can hang the run.
//
//   auto end = fuzz::answer_with(fuzz::read_replies(data, size), link.device);
//
// Input: records of [flags][length low][length high][payload]; flags bits 0x10 and 0x20 are
// the interim and overload bits of the frame, and an interim reply is followed at once by the
// next record for the same request.
#include "marrowby_vi_client/transport/transport.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/testing/block_on.hpp"
#include "testkit/link/memory_link.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace fuzz {

struct Reply {
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> payload;
};

inline std::vector<Reply> read_replies(const std::uint8_t* data, std::size_t size) {
  std::vector<Reply> out;
  std::size_t at = 0;
  while (at + 3 <= size && out.size() < 64) {
    Reply r;
    r.flags = data[at] & 0x30;
    std::size_t len = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
    at += 3;
    len = std::min(len, size - at);
    r.payload.assign(data + at, data + at + len);
    at += len;
    out.push_back(std::move(r));
  }
  return out;
}

inline platform::runtime::Runtime& runtime() {
  static auto rt = [] {
    auto started = platform::runtime::Runtime::start({.io_threads = 2, .blocking_threads = 2});
    if (!started) std::abort();
    return std::move(*started);
  }();
  return *rt;
}

// The device's side: every frame the client writes is answered with the next reply.
inline asio::awaitable<void> answer(std::vector<Reply> replies, std::shared_ptr<testkit::link::DeviceEnd> end) {
  std::size_t next = 0;
  for (;;) {
    auto frame = co_await end->next_frame();
    if (!frame) co_return;
    for (;;) {
      if (next >= replies.size()) {
        end->fail_read("the device went away");
        co_return;
      }
      const auto& r = replies[next++];
      end->send_frame(frame->request_id(), r.payload, r.flags);
      if ((r.flags & 0x10) == 0) break;
    }
  }
}

// A transport whose device answers with `replies`; the caller runs its requests on it.
struct Rig {
  explicit Rig(std::vector<Reply> replies) {
    auto link = testkit::link::make_memory_link();
    device = link.device;
    transport = std::make_unique<marrowby_vi_client::transport::Transport>(
        marrowby_vi_client::transport::Transport::create(runtime(), std::move(link.reader), std::move(link.writer)));
    asio::co_spawn(runtime().executor(), answer(std::move(replies), device), asio::detached);
  }
  ~Rig() {
    device->fail_read("done");
    auto& t = *transport;
    platform::runtime::testing::block_on(runtime(), marrowby_vi_client::transport::shutdown_transport(t));
  }
  std::shared_ptr<testkit::link::DeviceEnd> device;
  std::unique_ptr<marrowby_vi_client::transport::Transport> transport;
};

}  // namespace fuzz
