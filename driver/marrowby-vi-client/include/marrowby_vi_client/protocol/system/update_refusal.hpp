#pragma once
// Why a device refused one step of a firmware update: the optional detail after the reply head
// of a refused PrepareUpdate, WriteUpdateBlock or FinaliseUpdate. Each type has its user text
// (message) and its log form (the variant name with its fields).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace marrowby_vi_client::protocol::system {

enum class FlashError : std::uint8_t { Partitions = 0, OutOfBounds = 1, Storage = 2, WriteProtected = 3, WrongPartition = 4 };
std::string flash_error_name(FlashError e);
std::string flash_error_text(FlashError e);

// What the device found wrong in the signed image's header.
struct ImageHeaderError {
  struct NoHeader { bool operator==(const NoHeader&) const = default; };
  struct UnknownCipher { std::uint8_t cipher; bool operator==(const UnknownCipher&) const = default; };
  struct ReservedSet { bool operator==(const ReservedSet&) const = default; };
  struct Empty { bool operator==(const Empty&) const = default; };
  struct TooLong { std::uint32_t length; bool operator==(const TooLong&) const = default; };
  struct UnknownFormat { std::uint8_t format; bool operator==(const UnknownFormat&) const = default; };
  struct UnknownRequirements { std::uint16_t bits; bool operator==(const UnknownRequirements&) const = default; };
  struct UnknownTarget { std::uint8_t target; bool operator==(const UnknownTarget&) const = default; };
  struct UnknownEncoding { std::uint8_t encoding; bool operator==(const UnknownEncoding&) const = default; };
  struct NotDeflate { bool operator==(const NotDeflate&) const = default; };
  using Value = std::variant<NoHeader, UnknownCipher, ReservedSet, Empty, TooLong, UnknownFormat, UnknownRequirements,
                             UnknownTarget, UnknownEncoding, NotDeflate>;
  Value value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const ImageHeaderError&) const = default;
};
// The log form, e.g. "UnknownCipher { cipher: 3 }".
std::string fmt_image_header_error(const ImageHeaderError& e);

// Why the board doesn't meet the image's requirements.
struct RequirementError {
  struct WrongProduct { std::uint8_t image; std::uint8_t board; bool operator==(const WrongProduct&) const = default; };
  struct FirmwareTooOld { std::uint16_t major; std::uint16_t minor; std::uint32_t patch; bool operator==(const FirmwareTooOld&) const = default; };
  struct Missing { std::uint16_t missing; bool operator==(const Missing&) const = default; };
  struct EpochTooLow { std::uint16_t image; std::uint16_t floor; bool operator==(const EpochTooLow&) const = default; };
  struct RunningFactory { bool operator==(const RunningFactory&) const = default; };
  struct NotConfirmed { bool operator==(const NotConfirmed&) const = default; };
  struct OlderFactory { std::uint16_t major; std::uint16_t minor; std::uint32_t patch; bool operator==(const OlderFactory&) const = default; };
  using Value = std::variant<WrongProduct, FirmwareTooOld, Missing, EpochTooLow, RunningFactory, NotConfirmed, OlderFactory>;
  Value value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const RequirementError&) const = default;
};
// The log form, e.g. "WrongProduct { image: 2, board: 1 }".
std::string fmt_requirement_error(const RequirementError& e);

struct PrepareRefusal {
  struct UnknownFlags { std::uint8_t unknown; bool operator==(const UnknownFlags&) const = default; };
  struct SignedAndEncrypted { bool operator==(const SignedAndEncrypted&) const = default; };
  struct Flash { FlashError error; bool operator==(const Flash&) const = default; };
  using Value = std::variant<UnknownFlags, SignedAndEncrypted, Flash>;
  Value value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const PrepareRefusal&) const = default;
};

struct WriteRefusal {
  struct OutOfOrder { std::uint32_t expected; std::uint32_t got; bool operator==(const OutOfOrder&) const = default; };
  struct WrongHardware { std::uint8_t image; std::uint8_t board; bool operator==(const WrongHardware&) const = default; };
  struct UntrustedKey { std::uint8_t key; bool operator==(const UntrustedKey&) const = default; };
  struct Image { ImageHeaderError error; bool operator==(const Image&) const = default; };
  struct Flash { FlashError error; bool operator==(const Flash&) const = default; };
  struct Unmet { RequirementError error; bool operator==(const Unmet&) const = default; };
  using Value = std::variant<OutOfOrder, WrongHardware, UntrustedKey, Image, Flash, Unmet>;
  Value value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const WriteRefusal&) const = default;
};

struct FinaliseRefusal {
  struct CrcMismatch { std::uint32_t expected; std::uint32_t got; bool operator==(const CrcMismatch&) const = default; };
  struct NoImage { bool operator==(const NoImage&) const = default; };
  struct Truncated { std::uint32_t received; std::uint32_t length; bool operator==(const Truncated&) const = default; };
  struct ReadBack { std::uint32_t written; std::uint32_t read_back; bool operator==(const ReadBack&) const = default; };
  struct Flash { FlashError error; bool operator==(const Flash&) const = default; };
  using Value = std::variant<CrcMismatch, NoImage, Truncated, ReadBack, Flash>;
  Value value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const FinaliseRefusal&) const = default;
};

// One variant per update request, named after it: PrepareUpdate(..), WriteUpdateBlock(..),
// FinaliseUpdate(..). Its text is the inner value's text alone.
struct UpdateRefusal {
  using Value = std::variant<PrepareRefusal, WriteRefusal, FinaliseRefusal>;
  Value value;

  std::string message() const;
  std::string log_form() const;
  bool operator==(const UpdateRefusal&) const = default;
};

// The refusal details as the device sends them: a varint tag, then the fields in order; bytes
// after the last field are ignored. Missing, cut short, an unknown tag or a broken varint: none.
std::optional<PrepareRefusal> decode_prepare_refusal(std::span<const std::uint8_t> detail);
std::optional<WriteRefusal> decode_write_refusal(std::span<const std::uint8_t> detail);
std::optional<FinaliseRefusal> decode_finalise_refusal(std::span<const std::uint8_t> detail);

}  // namespace marrowby_vi_client::protocol::system
