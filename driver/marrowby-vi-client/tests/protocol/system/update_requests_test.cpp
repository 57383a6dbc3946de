/*
 * Checks, without a device or transport, the steps around an update request: building the 41-byte
 * prepare body, turning a status and detail into an error, and logging that error.
 * decode_device_reply keeps the status even if the detail can't be read, and log_update_refused
 * combines the error with facts about the request in one warning. Firmware state decoding and the
 * choice of prepare flags are checked on their own. Body and record numbers are little-endian with
 * fixed widths, unlike the varints in refusal details.
 */
#include "marrowby_vi_client/protocol/system/requests.hpp"

#include <platform/log/testing/capture.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace marrowby_vi_client::protocol::system {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;

TEST(PrepareUpdateBody, EmptyImageSendsCrcZeroAndLengthZero) {
  auto body = prepare_update_body({}, {}, update_flags::SIGNED);
  // The body is 4 bytes of CRC, 32 of authentication code, 4 of length and 1 of flags. With no
  // image and no code, all but the flags stay zero.
  std::array<std::uint8_t, 41> expected{};
  expected[40] = 0x02;
  EXPECT_EQ(body, expected);
}

TEST(PrepareUpdateBody, CrcAuthCodeLengthAndFlagsInPlace) {
  const std::string text = "123456789";  // CRC-32/ISO-HDLC check value 0xCBF43926
  Bytes image(text.begin(), text.end());
  std::array<std::uint8_t, 32> auth{};
  // The bytes run from 0xA0 to 0xBF without repeating, so a code that is shifted or cut short
  // can't match.
  for (std::size_t i = 0; i < auth.size(); ++i) auth[i] = static_cast<std::uint8_t>(0xA0 + i);
  auto body = prepare_update_body(image, auth, update_flags::ENCRYPTED);
  // The check value 0xCBF43926 with its lowest byte first.
  const std::uint8_t crc[] = {0x26, 0x39, 0xF4, 0xCB};
  EXPECT_EQ(0, std::memcmp(body.data(), crc, 4));
  EXPECT_EQ(0, std::memcmp(body.data() + 4, auth.data(), 32));
  const std::uint8_t length[] = {9, 0, 0, 0};
  // The length follows the CRC and the code, at 4 + 32 = 36.
  EXPECT_EQ(0, std::memcmp(body.data() + 36, length, 4));
  EXPECT_EQ(body[40], 0x01);

  Bytes big(70000, 0x5A);
  auto big_body = prepare_update_body(big, {}, 0);
  // 70000 is 0x00011170. Its third byte is not zero, so a length written with 16 bits would fail
  // here.
  const std::uint8_t big_length[] = {0x70, 0x11, 0x01, 0x00};
  EXPECT_EQ(0, std::memcmp(big_body.data() + 36, big_length, 4));
  EXPECT_EQ(big_body[40], 0);
}

TEST(DecodeDeviceReply, KeepsTheCodeAndDecodesTheDetail) {
  // Tag 5 is an unmet requirement, tag 1 within it is firmware that is too old, and 1, 2, 3 is the
  // version needed.
  const Bytes detail = {0x05, 0x01, 0x01, 0x02, 0x03};
  auto e = decode_device_reply(25, detail);
  const auto* d = e.as_device();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->code, DeviceErrorCode::UpdateRequirementsNotMet);
  EXPECT_EQ(d->raw, 25);
  ASSERT_TRUE(d->detail);
  EXPECT_EQ(d->detail->log_form(), "WriteUpdateBlock(Unmet(FirmwareTooOld { major: 1, minor: 2, patch: 3 }))");
  EXPECT_EQ(e.message(),
            "The board doesn't meet the update's requirements: it's for another product, needs newer firmware or something the board "
            "lacks, or is older than a security fix the board has: the image needs firmware 1.2.3 or newer to install it");
}

TEST(DecodeDeviceReply, CutShortOrUnknownDetailLeavesOnlyTheCode) {
  // In order: nothing, a varint without its end, an expected offset of 3840 with no second offset,
  // an unknown tag, and a 16-bit varint whose third byte 7 exceeds the limit of 3. None of them
  // may cost the caller the status.
  const Bytes cases[] = {{}, {0x00, 0x85}, {0x00, 0x80, 0x1E}, {0x09}, {0x03, 0x06, 0xFF, 0xFF, 0x07}};
  for (const auto& detail : cases) {
    auto e = decode_device_reply(200, detail);
    ASSERT_TRUE(e.as_device());
    EXPECT_EQ(e.as_device()->code.name(), "Unknown(200)");
    EXPECT_FALSE(e.as_device()->detail) << detail.size();
    EXPECT_EQ(e.message(), "Error code 200, from newer firmware than this client");
  }
  // After tag 0 come the expected offset 0 and the received one, 30 * 128 = 3840. 0xAA and 0xBB
  // are left over and don't spoil the detail.
  auto trailing = decode_device_reply(10, Bytes{0x00, 0x00, 0x80, 0x1E, 0xAA, 0xBB});
  ASSERT_TRUE(trailing.as_device()->detail);
  EXPECT_EQ(trailing.message(),
            "Update blocks have to be written in order, starting from offset 0: the block starts at byte 3840, and the next one starts at byte 0");
}

TEST(SystemRequestErrorText, PrepareRefusalWithStatus11) {
  auto e = SystemRequestError::device(11, UpdateRefusal{PrepareRefusal{PrepareRefusal::SignedAndEncrypted{}}});
  EXPECT_EQ(e.message(), "The update read back from flash doesn't match what was written, so it wasn't activated: SIGNED can't be combined with ENCRYPTED");
  EXPECT_EQ(e.log_form(), "Device { code: UpdateVerificationFailed, raw: 11, detail: PrepareUpdate(SignedAndEncrypted) }");
  // Without a detail the message is the status text alone, with no colon at its end.
  EXPECT_EQ(SystemRequestError::device(7).message(), "Test error");
}

// Makes a block with the parts of an image header that the version lookup needs, and zeros
// elsewhere. The size must be at least 14, as byte 13 is written without a check. The patch is
// 0x2C + 0x01 * 256 = 300.
Bytes signed_header(std::size_t size) {
  Bytes b(size, 0);
  std::memcpy(b.data(), "EFU2", 4);
  b[8] = 2;     // major 2
  b[10] = 7;    // minor 7
  b[12] = 0x2C;  // patch 300
  b[13] = 0x01;
  return b;
}

TEST(LogUpdateRefused, WriteBlockFieldsAndTheHeaderVersionOnlyFromWholeHeaders) {
  ScopedCapture cap;
  auto error = decode_device_reply(10, Bytes{0x00, 0x00, 0x80, 0x1E});
  // One byte short of a whole header. The version bytes are all present, but the version must
  // still be left out.
  const Bytes short_block = signed_header(127);
  log_update_refused(UpdateRequest{UpdateRequest::WriteBlock{3840, short_block}}, error);
  const Bytes whole_block = signed_header(128);
  log_update_refused(UpdateRequest{UpdateRequest::WriteBlock{0, whole_block}}, error);

  auto events = cap->with_message(
      "The device refused the update: Update blocks have to be written in order, starting from offset 0: the block starts at byte 3840, and "
      "the next one starts at byte 0");
  // Stops here if an event is missing, because the checks below index both of them.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, platform::log::Level::Warn);
    EXPECT_EQ(e.target, "marrowby_vi_client::protocol::system");
    EXPECT_EQ(text_field(e, "request"), "System(WriteUpdateBlock)");
    EXPECT_EQ(text_field(e, "code"), "UpdateBlockOutOfOrder");
    EXPECT_EQ(text_field(e, "detail"), "WriteUpdateBlock(OutOfOrder { expected: 0, got: 3840 })");
  }
  EXPECT_EQ(text_field(events[0], "size"), "127");
  EXPECT_EQ(text_field(events[0], "offset"), "3840");
  EXPECT_EQ(events[0].field("version"), nullptr);
  EXPECT_EQ(text_field(events[1], "size"), "128");
  EXPECT_EQ(text_field(events[1], "version"), "2.7.300");
}

TEST(LogUpdateRefused, PrepareAndFinaliseFieldsAndNothingForALinkFailure) {
  ScopedCapture cap;
  const Bytes image = signed_header(4096);
  log_update_refused(UpdateRequest{UpdateRequest::Prepare{image}}, SystemRequestError::device(200));
  log_update_refused(UpdateRequest{UpdateRequest::Finalise{}},
                     SystemRequestError::device(5, UpdateRefusal{FinaliseRefusal{FinaliseRefusal::NoImage{}}}));
  // A closed link is not a refusal by the device, so this third call must add no event.
  log_update_refused(UpdateRequest{UpdateRequest::Finalise{}}, SystemRequestError::transport(TransportError::closed()));

  auto events = cap->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "The device refused the update: Error code 200, from newer firmware than this client");
  EXPECT_EQ(text_field(events[0], "request"), "System(PrepareUpdate)");
  EXPECT_EQ(text_field(events[0], "code"), "Unknown(200)");
  // Fields that don't apply are absent rather than empty: no detail was decoded, and an offset
  // belongs to block writes.
  EXPECT_EQ(events[0].field("detail"), nullptr);
  EXPECT_EQ(text_field(events[0], "size"), "4096");
  EXPECT_EQ(events[0].field("offset"), nullptr);
  EXPECT_EQ(text_field(events[0], "version"), "2.7.300");

  EXPECT_EQ(events[1].message, "The device refused the update: Attempt to finalise invalid crc or hmac: no block of the image arrived");
  EXPECT_EQ(text_field(events[1], "request"), "System(FinaliseUpdate)");
  EXPECT_EQ(text_field(events[1], "detail"), "FinaliseUpdate(NoImage)");
  // A finalise request carries no image bytes, so there is nothing to take a size or version from.
  EXPECT_EQ(events[1].field("size"), nullptr);
  EXPECT_EQ(events[1].field("offset"), nullptr);
  EXPECT_EQ(events[1].field("version"), nullptr);
}

TEST(FirmwareStateDecode, WaitAndRecoveryVersion) {
  FirmwareStateRecord r;
  r.state = 1;
  // 0x10, 0x27 is 0x2710, a wait of 10000 ms in four bytes. Then come the extra byte 0x55 and the
  // version: 2 and 1 in two bytes each, and 0x2C + 0x01 * 256 = 300 in four.
  const std::uint8_t bytes[13] = {0x10, 0x27, 0, 0, 0x55, 2, 0, 1, 0, 0x2C, 0x01, 0, 0};
  std::memcpy(r.bytes.data(), bytes, 13);
  auto s = decode_firmware_state(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, 1);
  EXPECT_EQ(s->wait_ms, 10000u);
  EXPECT_EQ(s->extra, 0x55);
  EXPECT_EQ(s->recovery_version, (FirmwareVersion{2, 1, 300}));
  EXPECT_EQ(s->recovery_version.text(), "2.1.300");
}

}  // namespace
}  // namespace marrowby_vi_client::protocol::system

#include "marrowby_vi_client/protocol/system/prepare_flags.hpp"

namespace marrowby_vi_client::protocol::system {
namespace {

// The shape of the releases' ImageAuth.
struct Hmac {
  std::array<std::uint8_t, 32> hmac{};
  bool encrypted = false;
};
// An empty `hmac` means that the image has no authentication code of its own, which prepare_flags
// answers with the signed flag.
struct Auth {
  std::optional<Hmac> hmac;
};

TEST(PrepareFlags, FromTheImagesProtection) {
  Hmac plain;
  plain.hmac.fill(0x5C);
  // A copy that differs just in `encrypted`, so both results must carry the same code and only the
  // flag may change from 0 to 1.
  Hmac encrypted = plain;
  encrypted.encrypted = true;
  EXPECT_EQ(prepare_flags(Auth{plain}), (PrepareAuth{0, plain.hmac}));
  EXPECT_EQ(prepare_flags(Auth{encrypted}), (PrepareAuth{1, plain.hmac}));
  // Without a code the flag is 2, SIGNED, and the code field is all zeros. SIGNED and ENCRYPTED
  // come from separate cases, so the two are not combined, which the device would refuse.
  EXPECT_EQ(prepare_flags(Auth{}), (PrepareAuth{2, {}}));
}

}  // namespace
}  // namespace marrowby_vi_client::protocol::system
