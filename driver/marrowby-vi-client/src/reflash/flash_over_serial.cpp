/*
 * Writes a bootloader image to a board over one serial port and turns each failure into a
 * SerialFlashError that names the step. flash_over_serial() runs list, open, connect, write and
 * reset in that order and stops at the first failure. Progress reaches the caller through a
 * ProgressSender that is passed in, borrowed by an adapter during the write, and handed back with
 * the result on success and failure alike. The calls block, so they belong on a thread that may
 * wait.
 */
#include "marrowby_vi_client/reflash/flash_over_serial.hpp"

#include "platform/error.hpp"
#include "platform/log/log.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::reflash {

namespace {

constexpr const char* kTarget = "marrowby_vi_client::reflash";

// Turns the flasher's callbacks into Writing messages on the progress channel.
class ProgressAdapter final : public FlashProgress {
 public:
  explicit ProgressAdapter(ProgressSender& sender) : sender_(sender) {}
  void start(std::uint32_t, std::size_t blocks) override {
    // Kept because block_done() is told only how many blocks are written, while each message also
    // carries the total.
    total_ = blocks;
    (void)sender_.send_now(ReflashProgress::writing(0, total_));
  }
  // The result of the send is dropped, so a message that can't be delivered doesn't stop the
  // write.
  void block_done(std::size_t written) override { (void)sender_.send_now(ReflashProgress::writing(written, total_)); }
  void verifying() override {}
  void finished(bool) override {}

 private:
  ProgressSender& sender_;
  std::size_t total_ = 0;
};

SerialFlashError make(SerialFlashError::Kind kind, const std::string& port = {}) {
  SerialFlashError e;
  e.kind = kind;
  e.port = port;
  return e;
}

}  // namespace

std::string ReflashProgress::log_form() const {
  switch (kind) {
    case Kind::RestartingIntoBoot: return "RestartingIntoBoot";
    // Doubled braces print as single ones, giving for example Writing { written: 3, total: 20 }.
    case Kind::Writing: return fmt::format("Writing {{ written: {}, total: {} }}", written, total);
    case Kind::Restarting: return "Restarting";
    case Kind::Checking: return "Checking";
  }
  return "Unknown";
}

std::string SerialFlashError::text() const {
  switch (kind) {
    case Kind::ListPorts: return "Couldn't list the serial ports";
    case Kind::PortGone: return fmt::format("Its serial port {} is gone", port);
    case Kind::Open: return fmt::format("Couldn't open {}", port);
    case Kind::Connect: return fmt::format("Couldn't connect to its bootloader on {}", port);
    case Kind::Write: return fmt::format("Writing at {:#x} failed", offset);
    case Kind::Reset: return "Couldn't reset it into the firmware";
  }
  return "The serial write failed";
}

std::string SerialFlashError::message() const {
  // The kind gives the step and the stored lower error gives the cause. An error with neither,
  // such as PortGone, is just its text.
  if (serial) return platform::error::with_cause(text(), *serial);
  if (flasher) return platform::error::with_cause(text(), *flasher);
  return text();
}

std::string SerialFlashError::log_form() const {
  auto inner_serial = serial ? serial->log_form() : std::string();
  auto inner_flasher = flasher ? flasher->log_form() : std::string();
  switch (kind) {
    case Kind::ListPorts: return fmt::format("ListPorts({})", inner_serial);
    case Kind::PortGone: return fmt::format("PortGone {{ port: \"{}\" }}", port);
    case Kind::Open: return fmt::format("Open {{ port: \"{}\", source: {} }}", port, inner_serial);
    case Kind::Connect: return fmt::format("Connect {{ port: \"{}\", source: {} }}", port, inner_flasher);
    case Kind::Write: return fmt::format("Write {{ offset: {}, source: {} }}", offset, inner_flasher);
    case Kind::Reset: return fmt::format("Reset({})", inner_flasher);
  }
  return "Unknown";
}

std::pair<ProgressSender, SerialFlashResult> flash_over_serial(const std::string& port, SharedImage image,
                                                               ProgressSender progress,
                                                               platform::serial::PortLister& ports,
                                                               const FlasherConfig& config) {
  // Moves progress out, so it may run once and only as the function returns.
  auto fail = [&](SerialFlashError e) { return std::pair{std::move(progress), SerialFlashResult(tl::unexpected(std::move(e)))}; };

  auto listed = ports.list_ports();
  if (!listed) {
    auto e = make(SerialFlashError::Kind::ListPorts);
    e.serial = listed.error();
    return fail(std::move(e));
  }
  // Points into listed, which has to stay alive and unchanged until the flasher has copied the USB
  // details.
  const platform::serial::PortInfo* info = nullptr;
  for (const auto& p : *listed) {
    // The USB details are required because the flasher chooses its reset sequence and its number
    // of blocks in flight from the product ID.
    if (p.name == port && p.type == platform::serial::PortType::Usb && p.usb) {
      info = &p;
      break;
    }
  }
  if (!info) return fail(make(SerialFlashError::Kind::PortGone, port));

  auto opened = platform::serial::SerialPort::open(port);
  if (!opened) {
    auto e = make(SerialFlashError::Kind::Open, port);
    e.serial = opened.error();
    return fail(std::move(e));
  }
  RomFlasher flasher(*opened, info->usb, config);
  if (auto c = flasher.connect(); !c) {
    auto e = make(SerialFlashError::Kind::Connect, port);
    e.flasher = c.error();
    return fail(std::move(e));
  }
  // Holds a reference to progress, so progress must not be moved before the write has ended.
  ProgressAdapter adapter(progress);
  // A null image is written as zero bytes; the static gives the reference something that outlives
  // the statement.
  static const std::vector<std::uint8_t> kEmpty;
  const auto& bytes = image ? *image : kEmpty;
  if (auto w = flasher.write(0, bytes, adapter); !w) {
    auto e = make(SerialFlashError::Kind::Write);
    e.offset = 0;
    e.flasher = w.error();
    return fail(std::move(e));
  }
  // Comes after write() has compared the flash with the image, so a board whose check failed is
  // not restarted from here.
  if (auto r = flasher.reset_into_firmware(); !r) {
    auto e = make(SerialFlashError::Kind::Reset);
    e.flasher = r.error();
    return fail(std::move(e));
  }
  MVI_DEBUG(kTarget, "Bootloader written", {"port", port}, {"bytes", bytes.size()});
  return {std::move(progress), SerialFlashResult{}};
}

}  // namespace marrowby_vi_client::reflash
