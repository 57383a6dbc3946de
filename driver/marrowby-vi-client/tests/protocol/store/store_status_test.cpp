#include "marrowby_vi_client/protocol/store/store_status.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_client::protocol::store {
namespace {

TEST(StoreStatus, EveryStatusHasItsText) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {1, "The request is malformed, or holds a value the device doesn't know"},
      {2, "The eMMC failed to mount at boot, so there's no store"},
      {3, "The store has no object with that ID"},
      {4, "The write doesn't carry on from the bytes the store has, or goes past the size the object was put with"},
      {5, "The upload isn't whole yet: bytes are missing, or FinishObject hasn't checked them"},
      {6, "What was uploaded doesn't match the SHA-256 it was put with. The device empties it, so the upload starts again"},
      {7, "Only what jobs make can be read back. What's uploaded stays on the device"},
      {8, "The running job uses the object"},
      {9, "The eMMC hasn't the room for it, or the store holds as many objects as it can. Delete what's done with"},
      {10, "The upload is finished, so it can't be written to"},
      {11, "A job is in a critical step, and has the eMMC to itself. Reading still works"},
      {12, "Talking to the eMMC failed"},
      {13, "The device ran out of memory for the request"},
      {14, "The object is larger than the device takes"},
      {15, "The store has used every object ID there is, and doesn't use one again. Only formatting the eMMC starts them over"},
      {16, "The last flash was cut off part way, so the ECU may need a recovery flash, which erasing would forget. Send again with DISCARD_RECOVERY to erase anyway"},
      {17, "The device couldn't save to its flash that it's to erase its eMMC as it next starts"},
      {18, "A job is running. Cancel it, or wait for it to end, first"},
      {255, "The device doesn't support this request. Its firmware may be older than this client, or built without this module"},
      {19, "Error code 19, from newer firmware than this client"},
      {254, "Error code 254, from newer firmware than this client"},
  };
  for (const auto& [status, text] : cases) {
    auto s = StoreStatus::from_status(status);
    EXPECT_EQ(s.message(), text) << int(status);
    EXPECT_EQ(s.raw(), status);
  }
  EXPECT_EQ(StoreStatus::from_status(19).value(), StoreStatus::Unknown);
  EXPECT_EQ(StoreStatus::from_status(16), StoreStatus::RecoveryPending);
  EXPECT_EQ(StoreStatus::from_status(12).log_form(), "Emmc(12)");
  EXPECT_EQ(StoreStatus::from_status(40).log_form(), "Unknown(40)");
}

TEST(StoreStatus, EmmcTexts) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0, "the eMMC reported an address it doesn't have"},
      {1, "the eMMC reported a block length it doesn't take"},
      {2, "the eMMC reported an erase out of sequence"},
      {3, "the eMMC reported an erase of blocks it can't erase"},
      {4, "the eMMC reported a write to protected blocks"},
      {5, "the eMMC reported a lock or unlock that failed"},
      {6, "the eMMC reported a command that failed its CRC check"},
      {7, "the eMMC reported a command it can't take in its state"},
      {8, "the eMMC reported data its error correction couldn't fix"},
      {9, "the eMMC reported an error in its controller"},
      {10, "the eMMC reported a general error"},
      {11, "the eMMC reported a write over its CID or CSD"},
      {12, "the eMMC reported an erase that skipped protected blocks"},
      {13, "the eMMC reported an erase another command reset"},
      {14, "the eMMC didn't answer in time"},
      {15, "data to or from the eMMC failed its CRC check"},
      {16, "the eMMC stayed busy"},
      {17, "the SD host failed the transfer"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(emmc_error_text(static_cast<EmmcError>(kind)), text) << int(kind);
}

TEST(StoreStatus, EraseFlagsLogForm) {
  EXPECT_EQ(EraseFlags{}.log_form(), "EraseFlags(0)");
  EXPECT_EQ(EraseFlags{EraseFlags::DISCARD_RECOVERY}.log_form(), "EraseFlags(1)");
}

}  // namespace
}  // namespace marrowby_vi_client::protocol::store
