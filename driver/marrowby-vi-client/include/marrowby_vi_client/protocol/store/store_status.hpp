#pragma once
// The status of a refused Store request and the eMMC detail that may go with it.
#include <cstdint>
#include <string>

namespace marrowby_vi_client::protocol::store {

class StoreStatus {
 public:
  enum Value : std::uint8_t {
    Unknown = 0,  // a status this client doesn't know; keeps the raw byte
    InvalidRequest = 1,
    NotMounted = 2,
    NoSuchObject = 3,
    WrongOffset = 4,
    Incomplete = 5,
    DigestMismatch = 6,
    NotReadable = 7,
    InUse = 8,
    Full = 9,
    Finished = 10,
    CriticalStep = 11,
    Emmc = 12,
    OutOfMemory = 13,
    TooLarge = 14,
    IdsExhausted = 15,
    RecoveryPending = 16,
    EraseNotScheduled = 17,
    JobRunning = 18,
    Unsupported = 255,
  };

  constexpr StoreStatus(Value v) : value_(v), raw_(v) {}  // NOLINT: implicit on purpose

  // A non-zero status byte: 1-18 and 255 keep their number, anything else is Unknown.
  static constexpr StoreStatus from_status(std::uint8_t status) {
    if ((status >= 1 && status <= 18) || status == 255) return StoreStatus(static_cast<Value>(status));
    return StoreStatus(Unknown, status);
  }

  constexpr Value value() const { return value_; }
  constexpr std::uint8_t raw() const { return raw_; }

  // The log form: the name with the number, e.g. "Emmc(12)", "Unknown(40)".
  std::string name() const;
  std::string message() const;
  std::string log_form() const { return name(); }

  friend constexpr bool operator==(StoreStatus a, StoreStatus b) { return a.value_ == b.value_ && a.raw_ == b.raw_; }

 private:
  constexpr StoreStatus(Value v, std::uint8_t raw) : value_(v), raw_(raw) {}
  Value value_;
  std::uint8_t raw_;
};

// What the eMMC reported: kinds 0-13 are the error conditions of the card status, in their
// order; 14-17 are failures around the card. The device's wire form of it isn't known, so no
// reply is decoded into it; the texts are here for when it is.
enum class EmmcError : std::uint8_t {
  AddressOutOfRange = 0,
  BlockLengthError = 1,
  EraseSequenceError = 2,
  EraseParameter = 3,
  WriteProtectViolation = 4,
  LockUnlockFailed = 5,
  CommandCrcError = 6,
  IllegalCommand = 7,
  CardEccFailed = 8,
  ControllerError = 9,
  GeneralError = 10,
  CidCsdOverwrite = 11,
  WriteProtectEraseSkip = 12,
  EraseReset = 13,
  Timeout = 14,
  DataCrc = 15,
  Busy = 16,
  HostError = 17,
};
std::string emmc_error_name(EmmcError e);
std::string emmc_error_text(EmmcError e);

// The one-byte flags of EraseStorage; bit 0 erases even though the device remembers that the
// last ECU flash was cut off.
struct EraseFlags {
  static constexpr std::uint8_t DISCARD_RECOVERY = 0x01;
  std::uint8_t bits = 0;

  // "EraseFlags(1)"
  std::string log_form() const;
  bool operator==(const EraseFlags&) const = default;
};

}  // namespace marrowby_vi_client::protocol::store
