/*
 * Drives DeviceRequests directly, with no link or simulator, and checks the exact reply bytes as
 * well as the state left behind. Small helpers build request bodies in the wire layout. Replies
 * start with a status and a zero byte, so body offsets in the expectations are shifted by two.
 * Where a restart matters, a test calls on_restart itself, as nothing here acts on the returned
 * AfterReply.
 */
#include "testkit/vehicle_interface/handlers/device_requests.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace testkit::vehicle_interface {
namespace {

Bytes le32(std::uint32_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}; }

Bytes prepare_body(const Bytes& image, std::uint8_t flags) {
  Bytes b = le32(static_cast<std::uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size()))));
  // Pads from 4 to 36 so that the image length lands at offset 36 and the flags at 40, giving the
  // 41 bytes prepare() insists on.
  b.resize(36, 0);
  auto len = le32(static_cast<std::uint32_t>(image.size()));
  b.insert(b.end(), len.begin(), len.end());
  b.push_back(flags);
  return b;
}

// from + n must stay within the image, as the iterators aren't checked.
Bytes block(std::uint32_t offset, const Bytes& image, std::size_t from, std::size_t n) {
  Bytes b = le32(offset);
  b.insert(b.end(), image.begin() + static_cast<std::ptrdiff_t>(from), image.begin() + static_cast<std::ptrdiff_t>(from + n));
  return b;
}

TEST(SimDeviceRequests, EndpointsListEveryCheckedLayout) {
  DeviceRequests d;
  auto a = d.answer(codes::GET_ENDPOINTS, {});
  ASSERT_TRUE(a.reply);
  // After the two header bytes the list must divide into whole six-byte entries.
  EXPECT_EQ((a.reply->size() - 2) % 6, 0u);
  EXPECT_EQ((*a.reply)[0], 0);
  // GetBootImages: code bytes 00 19, fingerprint 0x72386E9F little-endian.
  const std::uint8_t boot[] = {0x00, 0x19, 0x9F, 0x6E, 0x38, 0x72};
  bool found = false;
  for (std::size_t at = 2; at + 6 <= a.reply->size(); at += 6) found |= std::memcmp(a.reply->data() + at, boot, 6) == 0;
  EXPECT_TRUE(found);
}

TEST(SimDeviceRequests, UpdateEngineTakesBlocksInOrderAndChecksCrcAndLength) {
  DeviceRequests d;
  Bytes image(10000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  auto prep = d.answer(codes::PREPARE_UPDATE, prepare_body(image, 2));
  // The success reply to a prepare carries the one-byte window, 4 here.
  EXPECT_EQ(*prep.reply, (Bytes{0, 0, 4}));
  EXPECT_EQ(*d.answer(codes::WRITE_UPDATE_BLOCK, block(0, image, 0, 3840)).reply, (Bytes{0, 0}));
  // Out of order: expected 3840, got 7680.
  EXPECT_EQ(*d.answer(codes::WRITE_UPDATE_BLOCK, block(7680, image, 7680, 2320)).reply, (Bytes{10, 0, 0, 0x80, 0x1E, 0x80, 0x3C}));
  // Finalising early: truncated 3840 of 10000.
  EXPECT_EQ(*d.answer(codes::FINALISE_UPDATE, {}).reply, (Bytes{5, 0, 2, 0x80, 0x1E, 0x90, 0x4E}));
  // The out-of-order block and the early finalise changed nothing, so the upload carries on at
  // 3840. The last block adds 2320 to 7680 and reaches exactly 10000.
  EXPECT_EQ(*d.answer(codes::WRITE_UPDATE_BLOCK, block(3840, image, 3840, 3840)).reply, (Bytes{0, 0}));
  EXPECT_EQ(*d.answer(codes::WRITE_UPDATE_BLOCK, block(7680, image, 7680, 2320)).reply, (Bytes{0, 0}));
  EXPECT_EQ(*d.answer(codes::FINALISE_UPDATE, {}).reply, (Bytes{0, 0}));
  EXPECT_EQ(d.update.finalised, image);

  // A wrong CRC: the detail carries what PrepareUpdate gave and what arrived.
  auto body = prepare_body(image, 0);
  // Flips one bit of the announced CRC while the image stays correct, so the length checks pass
  // and the CRC check is what fails.
  body[0] ^= 1;
  d.answer(codes::PREPARE_UPDATE, body);
  for (std::uint32_t off = 0; off < image.size(); off += 3840)
    d.answer(codes::WRITE_UPDATE_BLOCK, block(off, image, off, std::min<std::size_t>(3840, image.size() - off)));
  auto fin = d.answer(codes::FINALISE_UPDATE, {});
  EXPECT_EQ((*fin.reply)[0], 5);
  EXPECT_EQ((*fin.reply)[2], 0);  // CrcMismatch tag
}

TEST(SimDeviceRequests, ARestartBootsTheAcceptedImageWhichThenFinishesInstalling) {
  // Sends the whole image as one block. The ASSERT inside needs a function that returns void,
  // which this lambda is.
  auto install = [](DeviceRequests& d, const Bytes& image) {
    d.answer(codes::PREPARE_UPDATE, prepare_body(image, 2));
    d.answer(codes::WRITE_UPDATE_BLOCK, block(0, image, 0, image.size()));
    ASSERT_EQ(*d.answer(codes::FINALISE_UPDATE, {}).reply, (Bytes{0, 0}));
  };
  auto state = [](DeviceRequests& d) { return (*d.answer(codes::GET_FIRMWARE_STATE, {}).reply)[2]; };
  // Version header "EFU2", then 2.5.7 at bytes 8-15.
  Bytes image(200, 0xAB);
  const std::uint8_t head[16] = {'E', 'F', 'U', '2', 0, 0, 0, 0, 2, 0, 5, 0, 7, 0, 0, 0};
  std::copy(std::begin(head), std::end(head), image.begin());
  DeviceRequests d;
  // Two polls will report state 1 after the restart, matching the two expectations below before
  // the state returns to 0.
  d.update.finish_polls = 2;
  install(d, image);
  EXPECT_EQ(state(d), 0);  // not before the restart
  d.on_restart();
  // Major 2 and minor 5 take two bytes each, patch 7 takes four, and the protocol version 3 takes
  // the last two.
  EXPECT_EQ(*d.answer(codes::GET_VERSIONS, {}).reply, (Bytes{0, 0, 2, 0, 5, 0, 7, 0, 0, 0, 3, 0}));
  EXPECT_EQ(state(d), 1);
  EXPECT_EQ(state(d), 1);
  EXPECT_EQ(state(d), 0);
  // A second restart changes nothing; a device that rolls back keeps what it ran.
  d.on_restart();
  EXPECT_EQ(state(d), 0);
  // The new image would report major 3, so still reading 2 after the restart shows that it wasn't
  // booted.
  image[8] = 3;
  d.update.boot_accepted_image = false;
  install(d, image);
  d.on_restart();
  EXPECT_EQ((*d.answer(codes::GET_VERSIONS, {}).reply)[2], 2);
  // Scripted firmware states come ahead of the device's own, one per request.
  d.firmware_state_steps = {{1, 4200}, {2, 0}};
  // 4200 is 0x1068, hence 68 10 00 00 after the state byte. The extra byte follows, and then
  // recovery version 1.0.0.
  EXPECT_EQ(*d.answer(codes::GET_FIRMWARE_STATE, {}).reply, (Bytes{0, 0, 1, 0x68, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state(d), 2);
  EXPECT_EQ(state(d), 0);
}

TEST(SimDeviceRequests, PrepareRefusesUnknownAndConflictingFlags) {
  DeviceRequests d;
  // 0x07 has an unknown bit and also the conflicting pair; the unknown bit is checked first, so
  // tag 0 with 0x04 comes back.
  EXPECT_EQ(*d.answer(codes::PREPARE_UPDATE, prepare_body({}, 0x07)).reply, (Bytes{1, 0, 0, 0x04}));
  EXPECT_EQ(*d.answer(codes::PREPARE_UPDATE, prepare_body({}, 0x03)).reply, (Bytes{1, 0, 1}));
  // Both prepares were refused, so no update is prepared and the block fails with status 3 before
  // its empty data is looked at.
  EXPECT_EQ(*d.answer(codes::WRITE_UPDATE_BLOCK, le32(0)).reply, (Bytes{3, 0}));
  // An empty image: prepared, then finalised with nothing written.
  EXPECT_EQ((*d.answer(codes::PREPARE_UPDATE, prepare_body({}, 2)).reply)[0], 0);
  // Nothing received matches the announced length 0, and the CRC of no bytes is the same on both
  // sides.
  EXPECT_EQ(*d.answer(codes::FINALISE_UPDATE, {}).reply, (Bytes{0, 0}));
}

TEST(SimDeviceRequests, ScriptedAnswersComeFirst) {
  DeviceRequests d;
  d.script(codes::GET_VERSIONS, ScriptedAnswer::refuse(254));
  d.script(codes::GET_VERSIONS, ScriptedAnswer::no_reply());
  EXPECT_EQ(*d.answer(codes::GET_VERSIONS, {}).reply, (Bytes{254, 0}));
  EXPECT_FALSE(d.answer(codes::GET_VERSIONS, {}).reply);
  // Both scripted answers are used up, so the real one returns: two header bytes and ten of
  // version data.
  EXPECT_EQ(d.answer(codes::GET_VERSIONS, {}).reply->size(), 12u);
  d.refuse_block(3840, ScriptedAnswer::refuse(13, {0x01, 0x03, 0x02}));
  Bytes image(5000, 1);
  d.answer(codes::PREPARE_UPDATE, prepare_body(image, 2));
  d.answer(codes::WRITE_UPDATE_BLOCK, block(0, image, 0, 3840));
  // The planned refusal wins although this block is in order and its 1160 bytes would complete the
  // 5000.
  EXPECT_EQ(*d.answer(codes::WRITE_UPDATE_BLOCK, block(3840, image, 3840, 1160)).reply, (Bytes{13, 0, 0x01, 0x03, 0x02}));
}

TEST(SimDeviceRequests, APulledCableAtABlockLeavesItUnansweredAndUnwritten) {
  DeviceRequests d;
  Bytes image(3 * 3840, 2);
  d.unplug_at_block(3840);
  d.answer(codes::PREPARE_UPDATE, prepare_body(image, 2));
  EXPECT_EQ(d.answer(codes::WRITE_UPDATE_BLOCK, block(0, image, 0, 3840)).after, AfterReply::Nothing);
  auto pulled = d.answer(codes::WRITE_UPDATE_BLOCK, block(3840, image, 3840, 3840));
  EXPECT_FALSE(pulled.reply);
  EXPECT_EQ(pulled.after, AfterReply::DropLink);
  // The pulled block added nothing: just the first 3840 bytes and one written block are recorded.
  EXPECT_EQ(d.update.received.size(), 3840u);
  EXPECT_EQ(d.update.blocks_written, 1u);
  // Scripted for any request too.
  d.script(codes::FINALISE_UPDATE, ScriptedAnswer::pull_cable());
  EXPECT_EQ(d.answer(codes::FINALISE_UPDATE, {}).after, AfterReply::DropLink);
  // The scripted unplug is returned before finalise() runs, so no image is accepted.
  EXPECT_FALSE(d.update.finalised);
}

// A settings request of the full 193 bytes with just the flags set; tests fill in the fields those
// flags select.
Bytes change(std::uint8_t flags) {
  Bytes b(193, 0);
  b[0] = flags;
  return b;
}
// Writes the length byte and then the text right after it. The caller picks text that fits its
// slot, since nothing here checks.
void put(Bytes& b, std::size_t length_at, std::string_view s) {
  b[length_at] = static_cast<std::uint8_t>(s.size());
  std::memcpy(b.data() + length_at + 1, s.data(), s.size());
}

TEST(SimDeviceRequests, NetworkSettingsKeepTheirLimits) {
  DeviceRequests d;
  auto read = d.answer(codes::GET_NETWORK_SETTINGS, {});
  // The 203-byte record plus the two header bytes.
  ASSERT_EQ(read.reply->size(), 205u);
  EXPECT_EQ(std::string(read.reply->begin() + 2, read.reply->begin() + 6), "7K2Q");

  Bytes bad_name = change(0x01);
  // The tab is below 0x20, so the name fails on its characters although its length is allowed.
  put(bad_name, 1, "tab\tname");
  EXPECT_EQ((*d.answer(codes::SET_NETWORK_SETTINGS, bad_name).reply)[0], 22);
  Bytes short_pw = change(0x02);
  // Five characters, under the minimum of eight.
  put(short_pw, 31, "short");
  EXPECT_EQ((*d.answer(codes::SET_NETWORK_SETTINGS, short_pw).reply)[0], 23);
  Bytes station_alone = change(0x04);
  // Mode 1 is a valid value, but no network is stored yet, so the check on the merged settings
  // refuses it.
  station_alone[95] = 1;
  EXPECT_EQ((*d.answer(codes::SET_NETWORK_SETTINGS, station_alone).reply)[0], 24);
  EXPECT_EQ((*d.answer(codes::SET_NETWORK_SETTINGS, Bytes(192, 0)).reply)[0], 1);

  // Sets name, mode and network in one request, which satisfies that same check because the
  // network arrives together with the mode.
  Bytes join = change(0x01 | 0x04 | 0x08);
  put(join, 1, "Workshop");
  join[95] = 1;
  put(join, 96, "home");
  put(join, 129, "password1");
  auto joined = d.answer(codes::SET_NETWORK_SETTINGS, join);
  ASSERT_EQ((*joined.reply)[0], 0);
  const auto& r = *joined.reply;
  EXPECT_EQ(r[2 + 4], 8);
  EXPECT_EQ(r[2 + 34], 0);  // name no longer the default
  EXPECT_EQ(r[2 + 100], 1);
  // State 3 means that the address is filled in too, and the next line reads its first byte.
  EXPECT_EQ(r[2 + 198], 3);
  EXPECT_EQ(r[2 + 199], 192);

  auto reset = d.answer(codes::RESET_NETWORK_SETTINGS, {});
  EXPECT_EQ((*reset.reply)[2 + 34], 1);
  EXPECT_EQ((*reset.reply)[2 + 101], 0);
  // The reset cleared the mode and the network, so the derived state falls back to 1.
  EXPECT_EQ((*reset.reply)[2 + 198], 1);
}

TEST(SimDeviceRequests, EraseIsDoneAsTheDeviceStartsAgain) {
  DeviceRequests d;
  d.store.recovery_pending = true;
  // Argument 0 doesn't allow an erase over a pending recovery; argument 1 in the next request
  // does.
  EXPECT_EQ((*d.answer(codes::ERASE_STORAGE, Bytes{0}).reply)[0], 16);
  auto taken = d.answer(codes::ERASE_STORAGE, Bytes{1});
  EXPECT_EQ((*taken.reply)[0], 0);
  EXPECT_EQ(taken.after, AfterReply::Restart);
  // The erase has only been scheduled until this call, which frees the store and counts one erase.
  d.on_restart();
  EXPECT_EQ(d.store.free, d.store.total);
  EXPECT_EQ(d.store.erases_done, 1u);
  d.store.job_running = true;
  EXPECT_EQ((*d.answer(codes::ERASE_STORAGE, Bytes{0}).reply)[0], 18);
  d.store.mounted = false;
  EXPECT_EQ((*d.answer(codes::GET_STORE_USAGE, {}).reply)[0], 2);
}

TEST(SimDeviceRequests, RestartsAskTheLifecycleAndIdentifyTakesItsArgument) {
  DeviceRequests d;
  EXPECT_EQ(d.answer(codes::RESTART, {}).after, AfterReply::Restart);
  EXPECT_EQ(d.answer(codes::RESTART_INTO_BOOT, {}).after, AfterReply::RestartIntoBoot);
  EXPECT_EQ(*d.answer(codes::IDENTIFY, Bytes{10}).reply, (Bytes{0, 0}));
  EXPECT_EQ(d.identify_argument, 10);
  // An empty body is refused, as the argument must be exactly one byte.
  EXPECT_EQ((*d.answer(codes::IDENTIFY, {}).reply)[0], 1);
  d.firmware_state_supported = false;
  EXPECT_EQ(*d.answer(codes::GET_FIRMWARE_STATE, {}).reply, (Bytes{255, 0}));
  // A code with no case in the switch gets the same 255 as a firmware state request that is turned
  // off.
  EXPECT_EQ(*d.answer(0x0100, {}).reply, (Bytes{255, 0}));
}

}  // namespace
}  // namespace testkit::vehicle_interface
