#include "marrowby_vi_client/reflash/reflash.hpp"

#include "marrowby_vi_client/reflash/boot_port.hpp"
#include "marrowby_vi_client/reflash/flash_over_serial.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/time.hpp"

namespace marrowby_vi_client::reflash {

namespace {

constexpr const char* kTarget = "marrowby_vi_client::reflash";
using Clock = std::chrono::steady_clock;

std::uint64_t whole_seconds(std::chrono::milliseconds d) {
  auto s = (d.count() + 999) / 1000;
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

ReflashError error_of(ReflashError::Kind kind) {
  ReflashError e;
  e.kind = kind;
  return e;
}

ReflashError panicked(platform::runtime::JoinError join) {
  auto e = error_of(ReflashError::Kind::Panicked);
  e.join = std::move(join);
  return e;
}

}  // namespace

asio::awaitable<tl::expected<std::string, ReflashError>> wait_for_boot_port(const MacAddress& mac,
                                                                            const ReflashEnv& env) {
  const auto deadline = Clock::now() + env.config.boot_port_wait;
  auto ports = env.ports;
  for (;;) {
    auto search = env.runtime->spawn_blocking([ports, mac] { return find_boot_mode_port(*ports, mac); });
    auto outcome = co_await search.join();
    if (!outcome) co_return tl::unexpected(panicked(std::move(outcome.error())));
    if (!*outcome) {
      auto e = error_of(ReflashError::Kind::ListPorts);
      e.serial = std::move(outcome->error());
      co_return tl::unexpected(std::move(e));
    }
    if (auto& found = **outcome) co_return std::move(*found);
    if (Clock::now() >= deadline) {
      auto e = error_of(ReflashError::Kind::NoBootPort);
      e.seconds = whole_seconds(env.config.boot_port_wait);
      co_return tl::unexpected(std::move(e));
    }
    co_await platform::runtime::sleep_for(env.config.retry_interval);
  }
}

asio::awaitable<ReflashResult> write_bootloader(const std::string& port, const BootloaderImage& image,
                                                ProgressSender& progress, const ReflashEnv& env) {
  auto ports = env.ports;
  auto config = env.config.flasher;
  auto job = env.runtime->spawn_blocking(
      [port, bytes = image.bytes, sender = std::move(progress), ports, config]() mutable {
        return flash_over_serial(port, bytes, std::move(sender), *ports, config);
      });
  auto outcome = co_await job.join();
  if (!outcome) co_return tl::unexpected(panicked(std::move(outcome.error())));
  progress = std::move(outcome->first);
  if (!outcome->second) {
    auto e = error_of(ReflashError::Kind::Write);
    e.write = std::move(outcome->second.error());
    co_return tl::unexpected(std::move(e));
  }
  co_return ReflashResult{};
}

}  // namespace marrowby_vi_client::reflash
