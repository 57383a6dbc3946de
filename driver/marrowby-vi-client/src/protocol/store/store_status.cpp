#include "marrowby_vi_client/protocol/store/store_status.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::protocol::store {

namespace {

struct Entry {
  const char* name;
  const char* text;
};

Entry entry(StoreStatus::Value v) {
  using S = StoreStatus;
  switch (v) {
    case S::Unknown: return {"Unknown", nullptr};
    case S::InvalidRequest: return {"InvalidRequest", "The request is malformed, or holds a value the device doesn't know"};
    case S::NotMounted: return {"NotMounted", "The eMMC failed to mount at boot, so there's no store"};
    case S::NoSuchObject: return {"NoSuchObject", "The store has no object with that ID"};
    case S::WrongOffset: return {"WrongOffset", "The write doesn't carry on from the bytes the store has, or goes past the size the object was put with"};
    case S::Incomplete: return {"Incomplete", "The upload isn't whole yet: bytes are missing, or FinishObject hasn't checked them"};
    case S::DigestMismatch: return {"DigestMismatch", "What was uploaded doesn't match the SHA-256 it was put with. The device empties it, so the upload starts again"};
    case S::NotReadable: return {"NotReadable", "Only what jobs make can be read back. What's uploaded stays on the device"};
    case S::InUse: return {"InUse", "The running job uses the object"};
    case S::Full: return {"Full", "The eMMC hasn't the room for it, or the store holds as many objects as it can. Delete what's done with"};
    case S::Finished: return {"Finished", "The upload is finished, so it can't be written to"};
    case S::CriticalStep: return {"CriticalStep", "A job is in a critical step, and has the eMMC to itself. Reading still works"};
    case S::Emmc: return {"Emmc", "Talking to the eMMC failed"};
    case S::OutOfMemory: return {"OutOfMemory", "The device ran out of memory for the request"};
    case S::TooLarge: return {"TooLarge", "The object is larger than the device takes"};
    case S::IdsExhausted: return {"IdsExhausted", "The store has used every object ID there is, and doesn't use one again. Only formatting the eMMC starts them over"};
    case S::RecoveryPending: return {"RecoveryPending", "The last flash was cut off part way, so the ECU may need a recovery flash, which erasing would forget. Send again with DISCARD_RECOVERY to erase anyway"};
    case S::EraseNotScheduled: return {"EraseNotScheduled", "The device couldn't save to its flash that it's to erase its eMMC as it next starts"};
    case S::JobRunning: return {"JobRunning", "A job is running. Cancel it, or wait for it to end, first"};
    case S::Unsupported: return {"Unsupported", "The device doesn't support this request. Its firmware may be older than this client, or built without this module"};
  }
  return {"Unknown", nullptr};
}

}  // namespace

std::string StoreStatus::name() const { return fmt::format("{}({})", entry(value_).name, raw_); }

std::string StoreStatus::message() const {
  if (value_ == Unknown) return fmt::format("Error code {}, from newer firmware than this client", raw_);
  return entry(value_).text;
}

std::string emmc_error_name(EmmcError e) {
  switch (e) {
    case EmmcError::AddressOutOfRange: return "AddressOutOfRange";
    case EmmcError::BlockLengthError: return "BlockLengthError";
    case EmmcError::EraseSequenceError: return "EraseSequenceError";
    case EmmcError::EraseParameter: return "EraseParameter";
    case EmmcError::WriteProtectViolation: return "WriteProtectViolation";
    case EmmcError::LockUnlockFailed: return "LockUnlockFailed";
    case EmmcError::CommandCrcError: return "CommandCrcError";
    case EmmcError::IllegalCommand: return "IllegalCommand";
    case EmmcError::CardEccFailed: return "CardEccFailed";
    case EmmcError::ControllerError: return "ControllerError";
    case EmmcError::GeneralError: return "GeneralError";
    case EmmcError::CidCsdOverwrite: return "CidCsdOverwrite";
    case EmmcError::WriteProtectEraseSkip: return "WriteProtectEraseSkip";
    case EmmcError::EraseReset: return "EraseReset";
    case EmmcError::Timeout: return "Timeout";
    case EmmcError::DataCrc: return "DataCrc";
    case EmmcError::Busy: return "Busy";
    case EmmcError::HostError: return "HostError";
  }
  return "Unknown";
}

std::string emmc_error_text(EmmcError e) {
  static constexpr const char* conditions[] = {
      "an address it doesn't have",
      "a block length it doesn't take",
      "an erase out of sequence",
      "an erase of blocks it can't erase",
      "a write to protected blocks",
      "a lock or unlock that failed",
      "a command that failed its CRC check",
      "a command it can't take in its state",
      "data its error correction couldn't fix",
      "an error in its controller",
      "a general error",
      "a write over its CID or CSD",
      "an erase that skipped protected blocks",
      "an erase another command reset",
  };
  auto kind = static_cast<std::uint8_t>(e);
  if (kind <= 13) return fmt::format("the eMMC reported {}", conditions[kind]);
  switch (e) {
    case EmmcError::Timeout: return "the eMMC didn't answer in time";
    case EmmcError::DataCrc: return "data to or from the eMMC failed its CRC check";
    case EmmcError::Busy: return "the eMMC stayed busy";
    case EmmcError::HostError: return "the SD host failed the transfer";
    default: return "";
  }
}

std::string EraseFlags::log_form() const { return fmt::format("EraseFlags({})", bits); }

}  // namespace marrowby_vi_client::protocol::store
