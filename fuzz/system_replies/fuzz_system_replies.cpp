// The System requests against a device that answers anything: every reply decoder (versions,
// layout table, system info, boot images, firmware state, last update, identify and the three
// requests of an update with their refusal details) must end in a value or an error, never
// read past a reply or hang.
#include "../common/device_harness.hpp"
#include "marrowby_vi_client/protocol/layouts.hpp"
#include "marrowby_vi_client/protocol/system/requests.hpp"

#include <array>

namespace sys = marrowby_vi_client::protocol::system;
namespace proto = marrowby_vi_client::protocol;

namespace {

template <class T>
void describe(const tl::expected<T, sys::SystemRequestError>& r) {
  if (!r) (void)(r.error().message() + r.error().log_form());
}

asio::awaitable<void> ask_everything(marrowby_vi_client::transport::Transport& t) {
  describe(co_await sys::get_versions(t));
  describe(co_await proto::read_request_layouts(t));
  describe(co_await sys::get_system_info(t));
  describe(co_await sys::get_boot_images(t));
  describe(co_await sys::read_firmware_state(t));
  describe(co_await sys::get_last_update(t));
  describe(co_await sys::identify_device(t));
  static const std::array<std::uint8_t, 160> image = [] {
    std::array<std::uint8_t, 160> a{};
    a[0] = 'E', a[1] = 'F', a[2] = 'U', a[3] = '2';
    return a;
  }();
  auto window = co_await sys::prepare_update(t, image, {}, 2);
  if (window && *window == 0) std::abort();  // the window is at least 1
  describe(window);
  describe(co_await sys::finalise_update(t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A refused block's detail, decoded on its own as the block writer does.
  if (size > 0) (void)sys::decode_device_reply(data[0], std::span(data + 1, size - 1)).message();
  fuzz::Rig rig(fuzz::read_replies(data, size));
  auto& t = *rig.transport;
  platform::runtime::testing::block_on(fuzz::runtime(), ask_everything(t));
  return 0;
}
