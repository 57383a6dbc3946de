/*
 * Takes a running device through a whole bootloader replacement: read its MAC, restart it into
 * boot mode, write the image over serial, wait for it to return, and check which bootloader it
 * booted through. The MAC ties the stages together, since it finds the boot port and also yields
 * the device ID to look for afterwards. Blocking serial work goes to spawn_blocking, while the
 * coroutines poll with retry_interval between tries until a deadline. Any stage that fails ends
 * the run with a ReflashError of its own kind.
 */
#include "marrowby_vi_client/reflash/reflash.hpp"

#include "marrowby_vi_client/reflash/boot_port.hpp"
#include "marrowby_vi_client/reflash/flash_over_serial.hpp"
#include "platform/log/log.hpp"
#include "marrowby_vi_client/transport/usb/open.hpp"
#include "platform/runtime/time.hpp"

namespace marrowby_vi_client::reflash {

namespace {

constexpr const char* kTarget = "marrowby_vi_client::reflash";
using Clock = std::chrono::steady_clock;

// Rounds up, so a wait of 1500 ms is reported as 2 seconds and 1000 ms as 1. Negative waits become
// 0.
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

// Searches first and looks at the deadline afterwards, so there is one search even with a wait of
// zero.
asio::awaitable<tl::expected<std::string, ReflashError>> wait_for_boot_port(const MacAddress& mac,
                                                                            const ReflashEnv& env) {
  const auto deadline = Clock::now() + env.config.boot_port_wait;
  auto ports = env.ports;
  for (;;) {
    auto search = env.runtime->spawn_blocking([ports, mac] { return find_boot_mode_port(*ports, mac); });
    auto outcome = co_await search.join();
    if (!outcome) co_return tl::unexpected(panicked(std::move(outcome.error())));
    // A listing that fails ends the wait at once; only a board that isn't listed yet is worth
    // another try.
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

// The sender moves into the blocking job and comes back in its result. The caller's progress is
// therefore unusable while the job runs, and stays moved-from if the job panics.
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
  // Done before the result is looked at, so the caller has its sender back after a failed write
  // too.
  progress = std::move(outcome->first);
  if (!outcome->second) {
    auto e = error_of(ReflashError::Kind::Write);
    e.write = std::move(outcome->second.error());
    co_return tl::unexpected(std::move(e));
  }
  co_return ReflashResult{};
}

namespace {

using protocol::system::SystemRequestError;

ReflashError request_failed(ReflashError::Kind kind, const SystemRequestError& error) {
  auto e = error_of(kind);
  e.request = error;
  return e;
}

// One attempt to reach the device after the write: listed under its device ID, opened, and
// answering. Any failure is only "not yet".
asio::awaitable<std::optional<transport::Transport>> try_reach(const Uuid& id, const ReflashEnv& env) {
  auto listed = co_await transport::usb::list_usb_devices(*env.usb);
  if (!listed) co_return std::nullopt;
  const transport::usb::UsbDevice* found = nullptr;
  for (const auto& dev : *listed) {
    // A device without a readable serial UUID is passed over.
    if (auto serial = transport::usb::serial_uuid(dev); serial && *serial == id) {
      found = &dev;
      break;
    }
  }
  if (!found) co_return std::nullopt;
  auto device = *found;
  auto open = transport::usb::open_usb_transport(*env.usb, std::move(device));
  auto opened = co_await std::move(open);
  if (!opened) co_return std::nullopt;
  auto client = std::move(*opened);
  client.timeout = env.config.reply_timeout;
  auto versions = co_await protocol::system::get_versions(client);
  if (versions) co_return std::optional<transport::Transport>(std::move(client));
  // A client that opened but didn't answer is closed here, so that the next try opens the device
  // afresh.
  co_await transport::shutdown_transport(client);
  transport::drop_transport(std::move(client));
  co_return std::nullopt;
}

}  // namespace

// Starts with the board already in boot mode or on its way there, and needs nothing but the MAC to
// find it.
asio::awaitable<ReflashResult> reflash_device(MacAddress mac, const BootloaderImage& image, ProgressSender progress,
                                              ReflashEnv env) {
  auto port = co_await wait_for_boot_port(mac, env);
  if (!port) co_return tl::unexpected(std::move(port.error()));
  MVI_INFO(kTarget, "In boot mode", {"mac", mac.text()}, {"port", *port});

  auto written = co_await write_bootloader(*port, image, progress, env);
  if (!written) co_return tl::unexpected(std::move(written.error()));
  (void)progress.send_now(ReflashProgress::restarting());

  // After the restart the device is listed under this ID, so it must be derived with the same
  // namespace the firmware uses.
  const Uuid id = device_id(env.device_id_namespace, mac);
  const auto deadline = Clock::now() + env.config.return_wait;
  std::optional<transport::Transport> client;
  for (;;) {
    // Tested before each try, so a try that began in time may finish past the deadline and still
    // count.
    if (Clock::now() >= deadline) {
      auto e = error_of(ReflashError::Kind::NotBack);
      e.seconds = whole_seconds(env.config.return_wait);
      co_return tl::unexpected(std::move(e));
    }
    client = co_await try_reach(id, env);
    if (client) break;
    co_await platform::runtime::sleep_for(env.config.retry_interval);
  }

  (void)progress.send_now(ReflashProgress::checking());
  auto images = co_await protocol::system::get_boot_images(*client);
  // The transport is closed before images is examined, so a failed query doesn't leave it open.
  co_await transport::shutdown_transport(*client);
  transport::drop_transport(std::move(*client));
  if (!images) co_return tl::unexpected(request_failed(ReflashError::Kind::Check, images.error()));
  const auto digest = images->bootloader_digest();
  // The write was already checked by MD5; this catches a device that nevertheless starts through a
  // different bootloader.
  if (digest != image.sha256) co_return tl::unexpected(error_of(ReflashError::Kind::NotTaken));
  co_return ReflashResult{};
}

asio::awaitable<ReflashResult> reflash_bootloader(transport::Transport transport, const BootloaderImage& image,
                                                  ProgressSender progress, ReflashEnv env) {
  (void)progress.send_now(ReflashProgress::restarting_into_boot());
  auto info = co_await protocol::system::get_system_info(transport);
  if (!info) {
    auto e = request_failed(ReflashError::Kind::SystemInfo, info.error());
    // On this path the transport was not handed on to restart_device(), so it is dropped here.
    transport::drop_transport(std::move(transport));
    co_return tl::unexpected(std::move(e));
  }
  // Has to be read before the restart, because the transport is given up there and the MAC is then
  // the only way to find the board.
  MacAddress mac{info->mac_address()};
  auto restart = protocol::system::restart_device(std::move(transport), true, env.restart_timing);
  auto restarted = co_await std::move(restart);
  if (!restarted) co_return tl::unexpected(request_failed(ReflashError::Kind::Restart, restarted.error()));
  auto rest = reflash_device(mac, image, std::move(progress), std::move(env));
  co_return co_await std::move(rest);
}

}  // namespace marrowby_vi_client::reflash
