#pragma once
// The serial reflash: rewrite a vehicle interface's second-stage bootloader through the chip's
// ROM serial loader, then find the device again on USB and check which bootloader it runs.
#include "marrowby_vi_client/reflash/bootloader_image.hpp"
#include "marrowby_vi_client/reflash/mac_address.hpp"
#include "marrowby_vi_client/reflash/progress.hpp"
#include "marrowby_vi_client/reflash/reflash_error.hpp"
#include "marrowby_vi_client/reflash/rom_flasher.hpp"
#include "marrowby_vi_client/protocol/system/requests.hpp"
#include "marrowby_vi_client/transport/transport.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/serial/port_lister.hpp"
#include "platform/usb/context.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace marrowby_vi_client::reflash {

struct ReflashConfig {
  // Longest wait for the boot port to appear.
  std::chrono::milliseconds boot_port_wait{60'000};
  // Longest wait for the device to answer on USB after the write.
  std::chrono::milliseconds return_wait{30'000};
  // Sleep between two searches, or two attempts, in both waits.
  std::chrono::milliseconds retry_interval{250};
  // Reply time-out of the client opened after the write.
  std::chrono::milliseconds reply_timeout{5'000};
  FlasherConfig flasher;
};

// What the reflash reaches the world through. Everything in it must outlive the operation.
struct ReflashEnv {
  platform::runtime::Runtime* runtime = nullptr;  // its blocking pool runs the serial work
  std::shared_ptr<platform::serial::PortLister> ports;
  const platform::usb::UsbContext* usb = nullptr;  // where the device comes back
  Uuid device_id_namespace{};                       // of the firmware's device IDs
  ReflashConfig config;
  protocol::system::RestartTiming restart_timing;
};

using ReflashResult = tl::expected<void, ReflashError>;

// Restarts the connected device into its boot mode (after reading its MAC address), then goes
// on as reflash_device. Sends RestartingIntoBoot first. The transport is used up. `progress`
// is dropped when the operation ends, so the caller's receiver then sees the channel end.
// Start it as a named operation: auto op = reflash_bootloader(...); co_await std::move(op);
asio::awaitable<ReflashResult> reflash_bootloader(transport::Transport transport, const BootloaderImage& image,
                                                  ProgressSender progress, ReflashEnv env);

// Finds the board of `mac` in its boot mode, writes `image` at flash offset 0, waits for the
// device to answer on USB again under its device ID and checks that it booted through the
// image. The device must be in its boot mode, or about to enter it.
asio::awaitable<ReflashResult> reflash_device(MacAddress mac, const BootloaderImage& image, ProgressSender progress,
                                              ReflashEnv env);

// The boot-port wait: the name of the port of `mac`, searched at once and then every retry
// interval until the wait runs out.
asio::awaitable<tl::expected<std::string, ReflashError>> wait_for_boot_port(const MacAddress& mac,
                                                                            const ReflashEnv& env);

// The write: `image` onto `port` on the blocking pool; on success the chip is restarting into
// its firmware. `progress` goes into the job and comes back with its outcome.
asio::awaitable<ReflashResult> write_bootloader(const std::string& port, const BootloaderImage& image,
                                                ProgressSender& progress, const ReflashEnv& env);

}  // namespace marrowby_vi_client::reflash
