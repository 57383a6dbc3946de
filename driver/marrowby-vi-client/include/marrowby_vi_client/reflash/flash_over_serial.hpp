#pragma once
// The blocking job at the heart of the serial reflash: write the bootloader image at flash
// offset 0 through the chip's ROM loader, then restart the chip into its firmware.
#include "marrowby_vi_client/reflash/progress.hpp"
#include "marrowby_vi_client/reflash/rom_flasher.hpp"
#include "platform/serial/port_lister.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace marrowby_vi_client::reflash {

struct SerialFlashError {
  enum class Kind { ListPorts, PortGone, Open, Connect, Write, Reset };
  Kind kind = Kind::ListPorts;
  std::string port;                                  // PortGone, Open, Connect
  std::uint32_t offset = 0;                          // Write
  std::optional<platform::serial::SerialError> serial;  // ListPorts, Open
  std::optional<FlasherError> flasher;               // Connect, Write, Reset

  // The sentence of this step alone, e.g. "Couldn't open /dev/ttyACM0".
  std::string text() const;
  // The sentence and its cause.
  std::string message() const;
  std::string log_form() const;
};

using SharedImage = std::shared_ptr<const std::vector<std::uint8_t>>;
using SerialFlashResult = tl::expected<void, SerialFlashError>;

// Lists the ports, checks that `port` is still there as a USB port, opens it, connects to the
// ROM loader, writes `image` at offset 0 with a check of its MD5, and restarts the chip into
// its firmware. Blocking. The progress sender comes back with the outcome, whatever it is.
std::pair<ProgressSender, SerialFlashResult> flash_over_serial(const std::string& port, SharedImage image,
                                                               ProgressSender progress,
                                                               platform::serial::PortLister& ports,
                                                               const FlasherConfig& config = {});

}  // namespace marrowby_vi_client::reflash
