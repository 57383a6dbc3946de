/*
 * Turns a device error code into two texts, a short name and a sentence that explains the error.
 * Both come from one switch, so a code's name and its explanation sit side by side and are added
 * together. The public methods handle an unrecognised code before they consult the switch, because
 * its text has to carry the raw number and the switch sees only the enumerator. No state is kept
 * or changed here.
 */
#include "marrowby_vi_client/protocol/device_error_code.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::protocol {

namespace {

// Both pointers refer to string literals, which live as long as the program, so an Entry can be
// returned by value and copied freely.
struct Entry {
  const char* name;
  // Null when there is no fixed explanation, as for Unknown.
  const char* text;
};

// Looks up the fixed texts of one code. A new enumerator needs its own case, or its lookup falls
// through to the return below the switch and yields a null text.
Entry entry(DeviceErrorCode::Value v) {
  using C = DeviceErrorCode;
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a missing case.
  switch (v) {
    case C::Unknown: return {"Unknown", nullptr};
    case C::InvalidRequest: return {"InvalidRequest", "The request data was malformed, or held a value the device doesn't know"};
    case C::InvalidTimestampUpdate: return {"InvalidTimestampUpdate", "The attempted timestamp update was invalid"};
    case C::AttemptToWriteMissingUpdate: return {"AttemptToWriteMissingUpdate", "Attempted to write update block without initialising update"};
    case C::InvalidBlockSize: return {"InvalidBlockSize", "Attempted to write update block that wasn't in multiple of 16"};
    case C::UpdateFinalisationIncorrectCrcOrHmac: return {"UpdateFinalisationIncorrectCrcOrHmac", "Attempt to finalise invalid crc or hmac"};
    case C::IoError: return {"IoError", "Failed to talk to flash storage"};
    case C::Test: return {"Test", "Test error"};
    case C::AesError: return {"AesError", "Failed to run aes method"};
    case C::BufferCapacityExceeded: return {"BufferCapacityExceeded", "Tried to send a response that was too large"};
    case C::UpdateBlockOutOfOrder: return {"UpdateBlockOutOfOrder", "Update blocks have to be written in order, starting from offset 0"};
    case C::UpdateVerificationFailed: return {"UpdateVerificationFailed", "The update read back from flash doesn't match what was written, so it wasn't activated"};
    case C::UpdateImageInvalid: return {"UpdateImageInvalid", "The signed image's header is malformed, or describes an image this firmware can't take"};
    case C::UpdateWrongHardware: return {"UpdateWrongHardware", "The update is for another board revision"};
    case C::UpdateUntrustedKey: return {"UpdateUntrustedKey", "The update is signed with a key this firmware doesn't trust"};
    case C::UpdateSignatureInvalid: return {"UpdateSignatureInvalid", "The update's signature doesn't match the image"};
    case C::UpdateNotSigned: return {"UpdateNotSigned", "The device only takes signed update images"};
    case C::UnlockNotChallenged: return {"UnlockNotChallenged", "Unlock needs a challenge from GetUnlockChallenge first, and each challenge answers one Unlock"};
    case C::UnlockUntrustedKey: return {"UnlockUntrustedKey", "The unlock is signed with a key this firmware doesn't trust"};
    case C::UnlockSignatureInvalid: return {"UnlockSignatureInvalid", "The unlock's signature doesn't match the challenge"};
    case C::JobRunning: return {"JobRunning", "A job is running that this would interrupt. Restarts and sleep wait for a critical step to end, updates for the job to end"};
    case C::NotOverWifi: return {"NotOverWifi", "A connection over Wi-Fi can't do this, as anyone with the access point's password could. Connect over USB or Bluetooth"};
    case C::NetworkNameInvalid: return {"NetworkNameInvalid", "The name is empty, over 29 bytes, or has a character that isn't printable ASCII, so Bluetooth and Wi-Fi can't show it"};
    case C::NetworkPasswordInvalid: return {"NetworkPasswordInvalid", "The Wi-Fi password isn't 8 to 63 characters of printable ASCII, as WPA2 needs"};
    case C::NetworkSsidInvalid: return {"NetworkSsidInvalid", "The network to join is empty or over 32 bytes, or Station mode was asked for with no network to join"};
    case C::UpdateRequirementsNotMet: return {"UpdateRequirementsNotMet", "The board doesn't meet the update's requirements: it's for another product, needs newer firmware or something the board lacks, or is older than a security fix the board has"};
    case C::Locked: return {"Locked", "Only staff may send this request, and the connection isn't unlocked"};
    case C::Unsupported: return {"Unsupported", "The device doesn't support this request. Its firmware may be older than this client, or built without this module"};
  }
  // Reached by a value that matches no case, which an enum can hold after a cast. It keeps control
  // from running off the end of a function that must return a value.
  return {"Unknown", nullptr};
}

}  // namespace

std::string DeviceErrorCode::name() const {
  // The raw number keeps unrecognised codes apart: a raw value of 77 gives "Unknown(77)".
  if (value_ == Unknown) return fmt::format("Unknown({})", raw_);
  return entry(value_).name;
}

std::string DeviceErrorCode::message() const {
  // This test has to stay ahead of the lookup: entry() gives a null text for Unknown, and building
  // a std::string from a null pointer is undefined behaviour.
  if (value_ == Unknown) return fmt::format("Error code {}, from newer firmware than this client", raw_);
  return entry(value_).text;
}

}  // namespace marrowby_vi_client::protocol
