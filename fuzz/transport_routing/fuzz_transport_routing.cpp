// The transport's read loop with routing: while a few requests wait, the device's side sends
// arbitrary bytes in arbitrary chunks (frames of any version, flags, request id and length,
// cut anywhere). Every request ends, with a reply or a TransportError, and no frame is routed
// to a request that did not ask for it in a way that breaks the reply's framing.
#include "../common/device_harness.hpp"
#include "marrowby_vi_client/protocol/exchange.hpp"

#include <array>

namespace proto = marrowby_vi_client::protocol;

namespace {

asio::awaitable<void> one_request(marrowby_vi_client::transport::Transport& t, std::uint8_t tag) {
  const std::array<std::uint8_t, 3> body{0x01, 0x00, tag};
  const std::array<proto::ByteSlice, 1> slices{proto::ByteSlice(body)};
  auto reply = co_await proto::protocol_transfer_vectored(t, slices);
  if (reply) {
    if (reply->size() > marrowby_vi_client::transport::MAX_PAYLOAD) std::abort();
  } else {
    (void)(reply.error().message() + reply.error().log_form());
  }
}

asio::awaitable<void> run(marrowby_vi_client::transport::Transport& t, testkit::link::DeviceEnd& end,
                          std::span<const std::uint8_t> input) {
  const std::size_t requests = input.empty() ? 1 : 1 + input[0] % 6;
  std::vector<platform::runtime::JoinHandle<void>> waiting;
  for (std::size_t i = 0; i < requests; ++i) {
    waiting.push_back(fuzz::runtime().spawn(one_request(t, static_cast<std::uint8_t>(i))));
  }
  // The rest of the input, cut by its own length bytes into chunks of one read each.
  std::size_t at = input.empty() ? 0 : 1;
  while (at < input.size()) {
    std::size_t len = std::min<std::size_t>(1 + input[at], input.size() - at - 1);
    ++at;
    end.send_bytes(std::vector<std::uint8_t>(input.begin() + static_cast<long>(at),
                                             input.begin() + static_cast<long>(at + len)));
    at += len;
  }
  end.fail_read("the device went away");
  for (auto& w : waiting) (void)co_await w.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Rig rig({});
  auto& t = *rig.transport;
  auto& end = *rig.device;
  platform::runtime::testing::block_on(fuzz::runtime(), run(t, end, std::span(data, size)));
  return 0;
}
