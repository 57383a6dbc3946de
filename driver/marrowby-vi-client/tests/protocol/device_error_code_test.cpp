/*
 * Pins down how DeviceErrorCode turns a status byte into a name, a log form and a message. A
 * table-driven test compares the full texts for each listed status, and a second test covers
 * equality and the raw byte of numbers that have no name.
 */
#include "marrowby_vi_client/protocol/device_error_code.hpp"

#include <gtest/gtest.h>

namespace marrowby_vi_client::protocol {
namespace {

// One row: the status byte, the name expected from both name() and log_form(), and the text
// expected from message().
struct CodeCase {
  std::uint8_t status;
  const char* name;
  const char* text;
};

// Statuses 1 to 25, 254 and 255 have names of their own. The rows for 26, 30, 200 and 253 sample
// the range between, where the number itself goes into the name and the text; 26 and 253 are its
// two ends. Giving 26 a name therefore means changing its row here, and since texts are compared
// in full, so does any change of wording.
TEST(DeviceErrorCode, EveryStatusHasItsNameAndText) {
  const CodeCase cases[] = {
      {1, "InvalidRequest", "The request data was malformed, or held a value the device doesn't know"},
      {2, "InvalidTimestampUpdate", "The attempted timestamp update was invalid"},
      {3, "AttemptToWriteMissingUpdate", "Attempted to write update block without initialising update"},
      {4, "InvalidBlockSize", "Attempted to write update block that wasn't in multiple of 16"},
      {5, "UpdateFinalisationIncorrectCrcOrHmac", "Attempt to finalise invalid crc or hmac"},
      {6, "IoError", "Failed to talk to flash storage"},
      {7, "Test", "Test error"},
      {8, "AesError", "Failed to run aes method"},
      {9, "BufferCapacityExceeded", "Tried to send a response that was too large"},
      {10, "UpdateBlockOutOfOrder", "Update blocks have to be written in order, starting from offset 0"},
      {11, "UpdateVerificationFailed", "The update read back from flash doesn't match what was written, so it wasn't activated"},
      {12, "UpdateImageInvalid", "The signed image's header is malformed, or describes an image this firmware can't take"},
      {13, "UpdateWrongHardware", "The update is for another board revision"},
      {14, "UpdateUntrustedKey", "The update is signed with a key this firmware doesn't trust"},
      {15, "UpdateSignatureInvalid", "The update's signature doesn't match the image"},
      {16, "UpdateNotSigned", "The device only takes signed update images"},
      {17, "UnlockNotChallenged", "Unlock needs a challenge from GetUnlockChallenge first, and each challenge answers one Unlock"},
      {18, "UnlockUntrustedKey", "The unlock is signed with a key this firmware doesn't trust"},
      {19, "UnlockSignatureInvalid", "The unlock's signature doesn't match the challenge"},
      {20, "JobRunning", "A job is running that this would interrupt. Restarts and sleep wait for a critical step to end, updates for the job to end"},
      {21, "NotOverWifi", "A connection over Wi-Fi can't do this, as anyone with the access point's password could. Connect over USB or Bluetooth"},
      {22, "NetworkNameInvalid", "The name is empty, over 29 bytes, or has a character that isn't printable ASCII, so Bluetooth and Wi-Fi can't show it"},
      {23, "NetworkPasswordInvalid", "The Wi-Fi password isn't 8 to 63 characters of printable ASCII, as WPA2 needs"},
      {24, "NetworkSsidInvalid", "The network to join is empty or over 32 bytes, or Station mode was asked for with no network to join"},
      {25, "UpdateRequirementsNotMet",
       "The board doesn't meet the update's requirements: it's for another product, needs newer firmware or something the board lacks, or is older than a security fix the board has"},
      {254, "Locked", "Only staff may send this request, and the connection isn't unlocked"},
      {255, "Unsupported", "The device doesn't support this request. Its firmware may be older than this client, or built without this module"},
      {26, "Unknown(26)", "Error code 26, from newer firmware than this client"},
      {30, "Unknown(30)", "Error code 30, from newer firmware than this client"},
      {200, "Unknown(200)", "Error code 200, from newer firmware than this client"},
      {253, "Unknown(253)", "Error code 253, from newer firmware than this client"},
  };
  for (const auto& c : cases) {
    auto code = DeviceErrorCode::from_status(c.status);
    // The status is printed as an int because a stream would show a uint8_t as a character.
    EXPECT_EQ(code.name(), c.name) << int(c.status);
    EXPECT_EQ(code.log_form(), c.name) << int(c.status);
    EXPECT_EQ(code.message(), c.text) << int(c.status);
    // The byte must come back unchanged for named codes as well as for unknown ones.
    EXPECT_EQ(code.raw(), c.status);
  }
}

TEST(DeviceErrorCode, MapsKnownNumbersAndKeepsTheRawByteOfOthers) {
  // A code can be compared directly with an enumerator.
  EXPECT_EQ(DeviceErrorCode::from_status(254), DeviceErrorCode::Locked);
  EXPECT_EQ(DeviceErrorCode::from_status(10), DeviceErrorCode::UpdateBlockOutOfOrder);
  auto unknown = DeviceErrorCode::from_status(30);
  // value() folds each number without a name into Unknown, so the number can be recovered from
  // raw() alone.
  EXPECT_EQ(unknown.value(), DeviceErrorCode::Unknown);
  EXPECT_EQ(unknown.raw(), 30);
  // 30 and 31 are both Unknown, so this holds only if equality takes the raw byte into account.
  EXPECT_NE(unknown, DeviceErrorCode::from_status(31));
}

}  // namespace
}  // namespace marrowby_vi_client::protocol
