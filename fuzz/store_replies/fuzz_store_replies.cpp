// The Store requests against a device that answers anything: the usage record and the erase
// reply end in a value or a StoreError with its text, never read past a reply or hang.
#include "../common/device_harness.hpp"
#include "marrowby_vi_client/protocol/store/requests.hpp"

namespace store = marrowby_vi_client::protocol::store;

namespace {

asio::awaitable<void> ask(marrowby_vi_client::transport::Transport& t, std::uint8_t flags) {
  auto usage = co_await store::get_store_usage(t);
  if (usage) {
    (void)usage->total_bytes();
    (void)usage->free_bytes();
    (void)usage->files();
  } else {
    (void)store::fmt_store_error(usage.error());
  }
  store::EraseTiming timing;
  timing.reply_wait = std::chrono::milliseconds(20);
  auto erased = co_await store::erase_storage(t, store::EraseFlags{static_cast<std::uint8_t>(flags & 1)}, timing);
  if (!erased) (void)store::fmt_store_error(erased.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Rig rig(fuzz::read_replies(data, size));
  auto& t = *rig.transport;
  platform::runtime::testing::block_on(fuzz::runtime(), ask(t, size ? data[0] : 0));
  return 0;
}
