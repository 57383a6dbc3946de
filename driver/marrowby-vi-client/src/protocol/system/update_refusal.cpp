/*
 * Decodes the detail bytes of a refused update request into typed variants, and renders those as
 * prose or as log text. Each decoder reads a tag that picks the alternative, then that
 * alternative's fields in wire order; an unknown tag or a failed read gives nullopt. message()
 * explains the refusal in words, while log_form() names the alternative and its fields.
 * UpdateRefusal wraps the three kinds and hands both calls on to the one it holds. The tag numbers
 * and the order of the reads are the wire format, so changing either here alone would misread the
 * device.
 */
#include "marrowby_vi_client/protocol/system/update_refusal.hpp"

#include "../overloaded.hpp"

#include "../wire_reader.hpp"

#include <fmt/format.h>

namespace marrowby_vi_client::protocol::system {

namespace {

using protocol::detail::Overloaded;

// The three hex helpers pad with zeros to the full width of their type, so hex8(26) gives
// "0x0000001a" and hex2(4) gives "0x04".
std::string hex8(std::uint32_t v) { return fmt::format("0x{:08x}", v); }
std::string hex4(std::uint16_t v) { return fmt::format("0x{:04x}", v); }
std::string hex2(std::uint8_t v) { return fmt::format("0x{:02x}", v); }

// An unknown key keeps its number in the text, so the report still says which one it was: 7 gives
// "key 7, which this firmware doesn't know".
std::string key_text(std::uint8_t key) {
  if (key == 0) return "the development key, which only debug builds trust";
  if (key == 1) return "the release key";
  return fmt::format("key {}, which this firmware doesn't know", key);
}

// The words have to fit in the middle of a sentence, as WrongProduct uses this for both the image
// and the board.
std::string product_text(std::uint8_t product) {
  if (product == 1) return "the vehicle interface";
  return fmt::format("product {}, which this firmware doesn't know", product);
}

// Bit 0 has words of its own, and the other bits are shown together as one hex number. So 0x0001
// gives "an nvs_keys partition", 0x0005 gives "an nvs_keys partition, requirement 0x0004", and
// 0x0006 gives "requirement 0x0006". With no bit set the text is empty.
std::string requirement_text(std::uint16_t bits) {
  std::string out;
  if (bits & 1) out = "an nvs_keys partition";
  std::uint16_t rest = static_cast<std::uint16_t>(bits & ~1u);
  if (rest != 0) {
    if (!out.empty()) out += ", ";
    out += "requirement " + hex4(rest);
  }
  return out;
}

// Uses the enumerator's name, not its prose, so a log line reads "Flash(Storage)".
std::string flash_log(FlashError e) { return "Flash(" + flash_error_name(e) + ")"; }

}  // namespace

std::string flash_error_name(FlashError e) {
  switch (e) {
    case FlashError::Partitions: return "Partitions";
    case FlashError::OutOfBounds: return "OutOfBounds";
    case FlashError::Storage: return "Storage";
    case FlashError::WriteProtected: return "WriteProtected";
    case FlashError::WrongPartition: return "WrongPartition";
  }
  // Reached only by a value that none of the cases above names.
  return "Unknown";
}

// The wording for people, shared by the prepare, write and finalise refusals, so a change here
// shows in all three. A value without a case gives an empty string, where flash_error_name gives
// "Unknown".
std::string flash_error_text(FlashError e) {
  switch (e) {
    case FlashError::Partitions: return "the partition table lacks a partition updates need";
    case FlashError::OutOfBounds: return "the image doesn't fit the update partition";
    case FlashError::Storage: return "the flash failed to read, write or erase";
    case FlashError::WriteProtected: return "the update partition is write protected";
    case FlashError::WrongPartition: return "a partition isn't the type or size an update needs";
  }
  return "";
}

// ---- ImageHeaderError

std::string ImageHeaderError::message() const {
  using E = ImageHeaderError;
  // Overloaded joins the lambdas into one visitor. None of them is generic, so a new alternative
  // fails to compile until it gets its own line here. std::visit also needs one return type from
  // them all, which is why the lambdas that return a bare literal spell out std::string; without
  // that they would return const char*. The other visitors below with a list of lambdas follow the
  // same two rules.
  return std::visit(
      Overloaded{
          [](const E::NoHeader&) -> std::string { return "the first block doesn't start with a whole signed image header"; },
          [](const E::UnknownCipher& v) { return fmt::format("the image is encrypted with cipher {}, which this firmware doesn't know", v.cipher); },
          [](const E::ReservedSet&) -> std::string { return "the header sets bytes kept for later formats"; },
          [](const E::Empty&) -> std::string { return "the header gives the app image no length"; },
          [](const E::TooLong& v) { return fmt::format("the image is longer than the {} bytes its header gives", v.length); },
          [](const E::UnknownFormat& v) { return fmt::format("the header is format {}, which this firmware doesn't know", v.format); },
          [](const E::UnknownRequirements& v) { return fmt::format("the image requires {}, which this firmware doesn't know", hex4(v.bits)); },
          [](const E::UnknownTarget& v) { return fmt::format("the image is for app partition {}, which this firmware doesn't know", v.target); },
          [](const E::UnknownEncoding& v) { return fmt::format("the image is compressed as {}, which this firmware doesn't know", v.encoding); },
          [](const E::NotDeflate&) -> std::string { return "the app image isn't the DEFLATE stream its header says"; },
      },
      value);
}

// Fields are printed as plain decimal numbers, even where message() uses hex: requirement bits of
// 0x0010 appear here as "UnknownRequirements { bits: 16 }". The doubled braces are fmt's escape
// for literal ones.
std::string ImageHeaderError::log_form() const {
  using E = ImageHeaderError;
  return std::visit(
      Overloaded{
          [](const E::NoHeader&) -> std::string { return "NoHeader"; },
          [](const E::UnknownCipher& v) { return fmt::format("UnknownCipher {{ cipher: {} }}", v.cipher); },
          [](const E::ReservedSet&) -> std::string { return "ReservedSet"; },
          [](const E::Empty&) -> std::string { return "Empty"; },
          [](const E::TooLong& v) { return fmt::format("TooLong {{ length: {} }}", v.length); },
          [](const E::UnknownFormat& v) { return fmt::format("UnknownFormat {{ format: {} }}", v.format); },
          [](const E::UnknownRequirements& v) { return fmt::format("UnknownRequirements {{ bits: {} }}", v.bits); },
          [](const E::UnknownTarget& v) { return fmt::format("UnknownTarget {{ target: {} }}", v.target); },
          [](const E::UnknownEncoding& v) { return fmt::format("UnknownEncoding {{ encoding: {} }}", v.encoding); },
          [](const E::NotDeflate&) -> std::string { return "NotDeflate"; },
      },
      value);
}

std::string fmt_image_header_error(const ImageHeaderError& e) { return e.log_form(); }

// ---- RequirementError

std::string RequirementError::message() const {
  using E = RequirementError;
  // Numbers with a known meaning are put into words by product_text and requirement_text, and the
  // rest are printed as they came. An image epoch of 2 against a floor of 3 reads "the image's
  // security epoch is 2, and this board takes only 3 or higher", so the floor itself is still
  // accepted.
  return std::visit(
      Overloaded{
          [](const E::WrongProduct& v) { return fmt::format("the image is for {}, and this board is {}", product_text(v.image), product_text(v.board)); },
          [](const E::FirmwareTooOld& v) { return fmt::format("the image needs firmware {}.{}.{} or newer to install it", v.major, v.minor, v.patch); },
          [](const E::Missing& v) { return fmt::format("the image needs {}, which this board lacks", requirement_text(v.missing)); },
          [](const E::EpochTooLow& v) {
            return fmt::format("the image's security epoch is {}, and this board takes only {} or higher, as it had firmware with a security fix", v.image, v.floor);
          },
          [](const E::RunningFactory&) -> std::string { return "the board runs its factory app, which can't replace itself"; },
          [](const E::NotConfirmed&) -> std::string {
            return "the board's firmware is new and hasn't confirmed itself yet, so it can't replace the factory app until it has";
          },
          [](const E::OlderFactory& v) { return fmt::format("the image is older than the board's factory app, {}.{}.{}", v.major, v.minor, v.patch); },
      },
      value);
}

std::string RequirementError::log_form() const {
  using E = RequirementError;
  // The raw numbers are kept instead of the words message() puts in their place: an image for
  // product 2 on a board of product 1 logs as "WrongProduct { image: 2, board: 1 }".
  return std::visit(
      Overloaded{
          [](const E::WrongProduct& v) { return fmt::format("WrongProduct {{ image: {}, board: {} }}", v.image, v.board); },
          [](const E::FirmwareTooOld& v) { return fmt::format("FirmwareTooOld {{ major: {}, minor: {}, patch: {} }}", v.major, v.minor, v.patch); },
          [](const E::Missing& v) { return fmt::format("Missing {{ missing: {} }}", v.missing); },
          [](const E::EpochTooLow& v) { return fmt::format("EpochTooLow {{ image: {}, floor: {} }}", v.image, v.floor); },
          [](const E::RunningFactory&) -> std::string { return "RunningFactory"; },
          [](const E::NotConfirmed&) -> std::string { return "NotConfirmed"; },
          [](const E::OlderFactory& v) { return fmt::format("OlderFactory {{ major: {}, minor: {}, patch: {} }}", v.major, v.minor, v.patch); },
      },
      value);
}

std::string fmt_requirement_error(const RequirementError& e) { return e.log_form(); }

// ---- PrepareRefusal

std::string PrepareRefusal::message() const {
  using R = PrepareRefusal;
  // Only the unknown bits are reported, not the whole flags byte, and in hex so that single bits
  // can be picked out: 0x40 stands for bit 6.
  return std::visit(
      Overloaded{
          [](const R::UnknownFlags& v) { return fmt::format("the flags hold bits {}, which this firmware doesn't know", hex2(v.unknown)); },
          [](const R::SignedAndEncrypted&) -> std::string { return "SIGNED can't be combined with ENCRYPTED"; },
          [](const R::Flash& v) { return flash_error_text(v.error); },
      },
      value);
}

std::string PrepareRefusal::log_form() const {
  using R = PrepareRefusal;
  // Here the unknown flag bits are decimal, so 0x40 in the message is 64 in the log.
  return std::visit(
      Overloaded{
          [](const R::UnknownFlags& v) { return fmt::format("UnknownFlags {{ unknown: {} }}", v.unknown); },
          [](const R::SignedAndEncrypted&) -> std::string { return "SignedAndEncrypted"; },
          [](const R::Flash& v) { return flash_log(v.error); },
      },
      value);
}

// ---- WriteRefusal

std::string WriteRefusal::message() const {
  using R = WriteRefusal;
  // Image and Unmet pass on the inner error's sentence with nothing added, so those inner texts
  // must read well alone. OutOfOrder names the block that came first and the wanted one second,
  // the reverse of the field order: expected 4096 and got 8192 reads "the block starts at byte
  // 8192, and the next one starts at byte 4096".
  return std::visit(
      Overloaded{
          [](const R::OutOfOrder& v) { return fmt::format("the block starts at byte {}, and the next one starts at byte {}", v.got, v.expected); },
          [](const R::WrongHardware& v) { return fmt::format("the image is for board revision {}, and this board is revision {}", v.image, v.board); },
          [](const R::UntrustedKey& v) { return fmt::format("the image is signed with {}", key_text(v.key)); },
          [](const R::Image& v) { return v.error.message(); },
          [](const R::Flash& v) { return flash_error_text(v.error); },
          [](const R::Unmet& v) { return v.error.message(); },
      },
      value);
}

std::string WriteRefusal::log_form() const {
  using R = WriteRefusal;
  // Unlike in message(), nested errors keep their wrapper, which shows the layer the refusal came
  // from: a board that hasn't confirmed its firmware logs as "Unmet(NotConfirmed)".
  return std::visit(
      Overloaded{
          [](const R::OutOfOrder& v) { return fmt::format("OutOfOrder {{ expected: {}, got: {} }}", v.expected, v.got); },
          [](const R::WrongHardware& v) { return fmt::format("WrongHardware {{ image: {}, board: {} }}", v.image, v.board); },
          [](const R::UntrustedKey& v) { return fmt::format("UntrustedKey {{ key: {} }}", v.key); },
          [](const R::Image& v) { return "Image(" + v.error.log_form() + ")"; },
          [](const R::Flash& v) { return flash_log(v.error); },
          [](const R::Unmet& v) { return "Unmet(" + v.error.log_form() + ")"; },
      },
      value);
}

// ---- FinaliseRefusal

std::string FinaliseRefusal::message() const {
  using R = FinaliseRefusal;
  // The expected CRC is the one sent at the start of the PrepareUpdate body, and got is the
  // device's own figure. ReadBack compares two other values, what was written and what the flash
  // then returned, so it points at the flash and not at the transfer.
  return std::visit(
      Overloaded{
          [](const R::CrcMismatch& v) { return fmt::format("the image's CRC-32 is {}, and PrepareUpdate gave {}", hex8(v.got), hex8(v.expected)); },
          [](const R::NoImage&) -> std::string { return "no block of the image arrived"; },
          [](const R::Truncated& v) { return fmt::format("the image ended after {} of its {} bytes", v.received, v.length); },
          [](const R::ReadBack& v) {
            return fmt::format("the flash read back with CRC-32 {}, and what was written has {}", hex8(v.read_back), hex8(v.written));
          },
          [](const R::Flash& v) { return flash_error_text(v.error); },
      },
      value);
}

std::string FinaliseRefusal::log_form() const {
  using R = FinaliseRefusal;
  // The CRCs are decimal here and hex in message(); to match the two, convert one, as 0x0000001a
  // is logged as 26.
  return std::visit(
      Overloaded{
          [](const R::CrcMismatch& v) { return fmt::format("CrcMismatch {{ expected: {}, got: {} }}", v.expected, v.got); },
          [](const R::NoImage&) -> std::string { return "NoImage"; },
          [](const R::Truncated& v) { return fmt::format("Truncated {{ received: {}, length: {} }}", v.received, v.length); },
          [](const R::ReadBack& v) { return fmt::format("ReadBack {{ written: {}, read_back: {} }}", v.written, v.read_back); },
          [](const R::Flash& v) { return flash_log(v.error); },
      },
      value);
}

// ---- UpdateRefusal

std::string UpdateRefusal::message() const {
  // One generic lambda is enough, since each of the three refusal types has its own message() and
  // no prefix is added.
  return std::visit([](const auto& inner) { return inner.message(); }, value);
}

// Each kind needs its own lambda here because the prefix names the request that was refused. A
// flash failure while writing a block nests to "WriteUpdateBlock(Flash(Storage))".
std::string UpdateRefusal::log_form() const {
  return std::visit(
      Overloaded{
          [](const PrepareRefusal& r) { return "PrepareUpdate(" + r.log_form() + ")"; },
          [](const WriteRefusal& r) { return "WriteUpdateBlock(" + r.log_form() + ")"; },
          [](const FinaliseRefusal& r) { return "FinaliseUpdate(" + r.log_form() + ")"; },
      },
      value);
}

// ---- decoding

namespace {

using detail::WireReader;

// The tag is cast straight to FlashError, so the enumerators' values must equal the wire tags 0 to
// 4. The bound is tested before the cast, so a tag of 5 or more gives nullopt and not a value
// without a name.
std::optional<FlashError> read_flash(WireReader& r) {
  auto tag = r.varint_u32();
  if (!tag || *tag > 4) return std::nullopt;
  return static_cast<FlashError>(*tag);
}

// Carries on from where the reader stands, after the outer decoder has taken its own tag. For a
// refused block the tags 3 and then 1, followed by a byte of 2, decode to an Image refusal holding
// UnknownCipher with cipher 2.
std::optional<ImageHeaderError> read_image_header_error(WireReader& r) {
  using E = ImageHeaderError;
  auto tag = r.varint_u32();
  if (!tag) return std::nullopt;
  switch (*tag) {
    case 0: return E{E::NoHeader{}};
    case 1: {
      auto cipher = r.u8();
      if (!cipher) return std::nullopt;
      return E{E::UnknownCipher{*cipher}};
    }
    case 2: return E{E::ReservedSet{}};
    case 3: return E{E::Empty{}};
    case 4: {
      auto length = r.varint_u32();
      if (!length) return std::nullopt;
      return E{E::TooLong{*length}};
    }
    case 5: {
      auto format = r.u8();
      if (!format) return std::nullopt;
      return E{E::UnknownFormat{*format}};
    }
    case 6: {
      // Read as a varint of up to 16 bits, unlike the single raw byte of the cipher, format,
      // target and encoding cases. Mixing up the two kinds of read would misread the value.
      auto bits = r.varint_u16();
      if (!bits) return std::nullopt;
      return E{E::UnknownRequirements{*bits}};
    }
    case 7: {
      auto target = r.u8();
      if (!target) return std::nullopt;
      return E{E::UnknownTarget{*target}};
    }
    case 8: {
      auto encoding = r.u8();
      if (!encoding) return std::nullopt;
      return E{E::UnknownEncoding{*encoding}};
    }
    case 9: return E{E::NotDeflate{}};
    // A tag from outside the known range gives nothing, and the outer decoder passes that on, so
    // the whole detail is dropped and the refusal is reported by its status code alone.
    default: return std::nullopt;
  }
}

// Holds the three numbers between the wire and the two RequirementError alternatives that carry a
// version, FirmwareTooOld and OlderFactory, so both can share one reader.
struct Version {
  std::uint16_t major;
  std::uint16_t minor;
  std::uint32_t patch;
};

// All three numbers must be read, in this order; if one fails there is no version at all, not one
// with zeros filled in.
std::optional<Version> read_version(WireReader& r) {
  auto major = r.varint_u16();
  if (!major) return std::nullopt;
  auto minor = r.varint_u16();
  if (!minor) return std::nullopt;
  auto patch = r.varint_u32();
  if (!patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

// Like read_image_header_error, this starts at the reader's current position and needs the outer
// tag to be gone already. RunningFactory and NotConfirmed carry no fields, so their tag is the
// whole error.
std::optional<RequirementError> read_requirement_error(WireReader& r) {
  using E = RequirementError;
  auto tag = r.varint_u32();
  if (!tag) return std::nullopt;
  switch (*tag) {
    case 0: {
      auto image = r.u8();
      if (!image) return std::nullopt;
      auto board = r.u8();
      if (!board) return std::nullopt;
      return E{E::WrongProduct{*image, *board}};
    }
    case 1: {
      auto v = read_version(r);
      if (!v) return std::nullopt;
      return E{E::FirmwareTooOld{v->major, v->minor, v->patch}};
    }
    case 2: {
      auto missing = r.varint_u16();
      if (!missing) return std::nullopt;
      return E{E::Missing{*missing}};
    }
    case 3: {
      // The image's epoch comes before the board's floor. Both have the same type, so swapping the
      // reads would still compile and would turn the message round.
      auto image = r.varint_u16();
      if (!image) return std::nullopt;
      auto floor = r.varint_u16();
      if (!floor) return std::nullopt;
      return E{E::EpochTooLow{*image, *floor}};
    }
    case 4: return E{E::RunningFactory{}};
    case 5: return E{E::NotConfirmed{}};
    case 6: {
      auto v = read_version(r);
      if (!v) return std::nullopt;
      return E{E::OlderFactory{v->major, v->minor, v->patch}};
    }
    default: return std::nullopt;
  }
}

}  // namespace

// Bytes left over after the last field aren't looked at, here or in the other two decoders, so
// detail with something appended still decodes. The result owns its values and doesn't refer to
// the span.
std::optional<PrepareRefusal> decode_prepare_refusal(std::span<const std::uint8_t> detail) {
  using R = PrepareRefusal;
  WireReader r(detail);
  auto tag = r.varint_u32();
  if (!tag) return std::nullopt;
  switch (*tag) {
    case 0: {
      auto unknown = r.u8();
      if (!unknown) return std::nullopt;
      return R{R::UnknownFlags{*unknown}};
    }
    case 1: return R{R::SignedAndEncrypted{}};
    // The Flash tag differs by request: it is 2 here, and 4 in the write and finalise decoders.
    // The tags therefore can't be shared, and detail must go to the decoder of the request it
    // answers.
    case 2: {
      auto flash = read_flash(r);
      if (!flash) return std::nullopt;
      return R{R::Flash{*flash}};
    }
    default: return std::nullopt;
  }
}

// Tags 3 and 5 hold a nested error with a tag of its own, so the bytes after them go to the helper
// readers above. A nested error that can't be read makes the whole refusal nullopt.
std::optional<WriteRefusal> decode_write_refusal(std::span<const std::uint8_t> detail) {
  using R = WriteRefusal;
  WireReader r(detail);
  auto tag = r.varint_u32();
  if (!tag) return std::nullopt;
  switch (*tag) {
    case 0: {
      // On the wire the expected offset precedes the one received, the same order as the fields of
      // OutOfOrder.
      auto expected = r.varint_u32();
      if (!expected) return std::nullopt;
      auto got = r.varint_u32();
      if (!got) return std::nullopt;
      return R{R::OutOfOrder{*expected, *got}};
    }
    case 1: {
      auto image = r.u8();
      if (!image) return std::nullopt;
      auto board = r.u8();
      if (!board) return std::nullopt;
      return R{R::WrongHardware{*image, *board}};
    }
    case 2: {
      auto key = r.u8();
      if (!key) return std::nullopt;
      return R{R::UntrustedKey{*key}};
    }
    case 3: {
      auto e = read_image_header_error(r);
      if (!e) return std::nullopt;
      return R{R::Image{std::move(*e)}};
    }
    case 4: {
      auto flash = read_flash(r);
      if (!flash) return std::nullopt;
      return R{R::Flash{*flash}};
    }
    case 5: {
      auto e = read_requirement_error(r);
      if (!e) return std::nullopt;
      return R{R::Unmet{std::move(*e)}};
    }
    default: return std::nullopt;
  }
}

// Like the other two, it gives nullopt on a field it can't read rather than a partly filled
// refusal; finalise_update then returns the device's code without detail.
std::optional<FinaliseRefusal> decode_finalise_refusal(std::span<const std::uint8_t> detail) {
  using R = FinaliseRefusal;
  WireReader r(detail);
  auto tag = r.varint_u32();
  if (!tag) return std::nullopt;
  switch (*tag) {
    case 0: {
      auto expected = r.varint_u32();
      if (!expected) return std::nullopt;
      auto got = r.varint_u32();
      if (!got) return std::nullopt;
      return R{R::CrcMismatch{*expected, *got}};
    }
    case 1: return R{R::NoImage{}};
    case 2: {
      // The count that arrived comes first and the full length second, so 1000 and 4096 give "the
      // image ended after 1000 of its 4096 bytes".
      auto received = r.varint_u32();
      if (!received) return std::nullopt;
      auto length = r.varint_u32();
      if (!length) return std::nullopt;
      return R{R::Truncated{*received, *length}};
    }
    case 3: {
      // The CRC of what was written is read first, then that of the read-back, though the message
      // names them the other way round.
      auto written = r.varint_u32();
      if (!written) return std::nullopt;
      auto read_back = r.varint_u32();
      if (!read_back) return std::nullopt;
      return R{R::ReadBack{*written, *read_back}};
    }
    case 4: {
      auto flash = read_flash(r);
      if (!flash) return std::nullopt;
      return R{R::Flash{*flash}};
    }
    default: return std::nullopt;
  }
}

}  // namespace marrowby_vi_client::protocol::system
