#include "marrowby_vi_gui/updater/bootloader_update_step.hpp"

#include "marrowby_vi_gui/updater/log_target.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace marrowby_vi_gui::updater {

namespace log = platform::log;
namespace reflash = marrowby_vi_client::reflash;
namespace rt = platform::runtime;
using marrowby_vi_client::transport::Transport;

namespace {

asio::awaitable<void> forward(rt::Receiver<reflash::ReflashProgress> progress, ReflashReport report) {
  for (;;) {
    auto next = progress.recv();
    auto message = co_await std::move(next);
    if (!message) co_return;  // the reflash dropped its sender: it has ended
    if (report) report(*message);
  }
}

}  // namespace

asio::awaitable<BootloaderStepEnd> run_bootloader_step(std::optional<Transport> client, reflash::MacAddress mac,
                                                       reflash::BootloaderImage image, ReflashReport report,
                                                       reflash::ReflashEnv env, log::SpanId span) {
  using namespace asio::experimental::awaitable_operators;
  auto [tx, rx] = rt::unbounded_channel<reflash::ReflashProgress>();
  auto forwarding = forward(std::move(rx), std::move(report));
  reflash::ReflashResult result;
  if (client) {
    auto op = reflash::reflash_bootloader(std::move(*client), image, std::move(tx), std::move(env));
    auto both = std::move(op) && std::move(forwarding);
    result = co_await std::move(both);
  } else {
    auto op = reflash::reflash_device(mac, image, std::move(tx), std::move(env));
    auto both = std::move(op) && std::move(forwarding);
    result = co_await std::move(both);
  }
  if (result) {
    if (log::enabled(log::Level::Info, TARGET)) log::event(log::Level::Info, TARGET, "Bootloader updated", {}, span);
    co_return BootloaderStepEnd{mac, std::nullopt};
  }
  if (log::enabled(log::Level::Error, TARGET)) {
    log::event(log::Level::Error, TARGET, "Bootloader update failed", {{"error", result.error().message()}}, span);
  }
  co_return BootloaderStepEnd{mac, std::move(result.error())};
}

}  // namespace marrowby_vi_gui::updater
