#pragma once
// The status byte with which a device refuses a System request.
#include <cstdint>
#include <string>

namespace marrowby_vi_client::protocol {

class DeviceErrorCode {
 public:
  enum Value : std::uint8_t {
    Unknown = 0,  // a status this client doesn't know; keeps the raw byte
    InvalidRequest = 1,
    InvalidTimestampUpdate = 2,
    AttemptToWriteMissingUpdate = 3,
    InvalidBlockSize = 4,
    UpdateFinalisationIncorrectCrcOrHmac = 5,
    IoError = 6,
    Test = 7,
    AesError = 8,
    BufferCapacityExceeded = 9,
    UpdateBlockOutOfOrder = 10,
    UpdateVerificationFailed = 11,
    UpdateImageInvalid = 12,
    UpdateWrongHardware = 13,
    UpdateUntrustedKey = 14,
    UpdateSignatureInvalid = 15,
    UpdateNotSigned = 16,
    UnlockNotChallenged = 17,
    UnlockUntrustedKey = 18,
    UnlockSignatureInvalid = 19,
    JobRunning = 20,
    NotOverWifi = 21,
    NetworkNameInvalid = 22,
    NetworkPasswordInvalid = 23,
    NetworkSsidInvalid = 24,
    UpdateRequirementsNotMet = 25,
    Locked = 254,
    Unsupported = 255,
  };

  // A known code. Use from_status for a byte off the wire.
  constexpr DeviceErrorCode(Value v) : value_(v), raw_(v) {}  // NOLINT: implicit on purpose

  // A non-zero status byte: 1-25, 254 and 255 keep their number, anything else is Unknown.
  static constexpr DeviceErrorCode from_status(std::uint8_t status) {
    if ((status >= 1 && status <= 25) || status == 254 || status == 255) return DeviceErrorCode(static_cast<Value>(status));
    return DeviceErrorCode(Unknown, status);
  }

  constexpr Value value() const { return value_; }
  // The byte the code stands for (for Unknown, the byte that was received).
  constexpr std::uint8_t raw() const { return raw_; }

  // The log form: the variant name, "Unknown(200)" for an unknown byte.
  std::string name() const;
  // The sentence the user reads.
  std::string message() const;
  std::string log_form() const { return name(); }

  friend constexpr bool operator==(DeviceErrorCode a, DeviceErrorCode b) {
    return a.value_ == b.value_ && a.raw_ == b.raw_;
  }

 private:
  constexpr DeviceErrorCode(Value v, std::uint8_t raw) : value_(v), raw_(raw) {}
  Value value_;
  std::uint8_t raw_;
};

}  // namespace marrowby_vi_client::protocol
