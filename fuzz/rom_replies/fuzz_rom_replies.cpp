// What comes back on the serial line from the chip's ROM loader: any bytes, SLIP-decoded in
// any pieces, each packet read as the answer to each command. An answer's data never reaches
// past its packet, a refusal always names its command, and every error has its texts.
#include "marrowby_vi_client/reflash/rom_flasher.hpp"
#include "marrowby_vi_client/reflash/slip.hpp"

#include <cstdlib>

namespace rf = marrowby_vi_client::reflash;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const rf::RomCommand commands[] = {
      rf::RomCommand::FlashBegin, rf::RomCommand::FlashData,   rf::RomCommand::FlashEnd,
      rf::RomCommand::Sync,       rf::RomCommand::WriteReg,    rf::RomCommand::ReadReg,
      rf::RomCommand::SpiSetParams, rf::RomCommand::SpiAttach, rf::RomCommand::SpiFlashMd5,
      rf::RomCommand::GetSecurityInfo,
  };
  rf::SlipDecoder decoder;
  for (std::size_t i = 0; i < size; ++i) {
    auto packet = decoder.push(data[i]);
    if (!packet) continue;
    if (packet->size() > size) std::abort();
    for (auto cmd : commands) {
      auto reply = rf::read_rom_reply(*packet, cmd);
      if (!reply) continue;
      if (*reply) {
        if ((*reply)->data.size() + 8 > packet->size()) std::abort();
      } else {
        const auto& e = reply->error();
        if (e.command != static_cast<std::uint8_t>(cmd)) std::abort();
        (void)(e.message() + e.log_form());
      }
    }
  }
  return 0;
}
