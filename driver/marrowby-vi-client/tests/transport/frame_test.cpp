/*
 * Checks both directions of the packet framing: build_frame, which puts a 4-byte header and the
 * payload slices into one vector, and take_frame, which takes at most one frame per call off the
 * front of a receive buffer. Expected bytes come from literals and from frame_bytes, not from
 * build_frame, so an error shared by both directions still shows. Most decoding tests go through
 * feed, which carries one buffer across chunks. The wrong-version test calls take_frame directly,
 * because it looks at the buffer and the log after one call.
 */
#include "marrowby_vi_client/transport/frame.hpp"
#include "platform/log/testing/capture.hpp"

#include <gtest/gtest.h>

using namespace marrowby_vi_client::transport;
using platform::log::testing::ScopedCapture;
using platform::log::testing::text_field;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Writes control as given, so a case can set flag bits or a wrong version. The length goes low
// byte first: 3 bytes give 03 00, 65535 give FF FF. A longer payload would not fit the two bytes.
Bytes frame_bytes(std::uint8_t control, std::uint8_t id, Bytes payload) {
  Bytes out{control, id, static_cast<std::uint8_t>(payload.size() & 0xFF), static_cast<std::uint8_t>(payload.size() >> 8)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BuildFrame, HeaderAndSlicesInOneVector) {
  struct Case {
    const char* name;
    std::uint8_t id;
    std::vector<Bytes> slices;
    Bytes expected;
  };
  std::vector<Case> cases = {
      {"empty payload", 7, {}, {0x01, 0x07, 0x00, 0x00}},
      {"id 0x2A, 3 bytes", 0x2A, {{9, 8, 7}}, {0x01, 0x2A, 0x03, 0x00, 9, 8, 7}},
      {"slices 2 and 5, in order", 1, {{1, 2}, {3, 4, 5, 6, 7}}, {0x01, 0x01, 0x07, 0x00, 1, 2, 3, 4, 5, 6, 7}},
      {"an empty slice adds nothing", 0xFF, {{}, {5}}, {0x01, 0xFF, 0x01, 0x00, 5}},
  };
  for (const auto& c : cases) {
    std::vector<ByteSlice> slices(c.slices.begin(), c.slices.end());
    EXPECT_EQ(build_frame(c.id, slices), c.expected) << c.name;
  }
}

TEST(BuildFrame, LargestPayloadMakesA4192ByteFrame) {
  // 4188 payload bytes plus the 4 header bytes make the 4192 checked below.
  Bytes payload(MAX_PAYLOAD, 0xAB);
  ByteSlice slices[] = {payload};
  auto frame = build_frame(3, slices);
  ASSERT_EQ(frame.size(), 4192u);
  // Read as one little-endian word, the header has control 1 in the lowest byte, id 3 in the next
  // and the length 4188 from bit 16 up.
  EXPECT_EQ(PacketHeader::from_bytes(frame.data()).word(), 1u + 3u * 256u + 4188u * 65536u);
}

// Feeds chunks one after the other, taking frames after each as the read task does.
struct Fed {
  std::vector<Frame> frames;
  // Running totals, not frames per chunk: {0, 0, 1} means that the third chunk completed the first
  // frame.
  std::vector<std::size_t> frames_after_chunk;
  std::size_t discarded_answers = 0;
  Bytes left;
};

Fed feed(const std::vector<Bytes>& chunks) {
  Fed fed;
  for (const auto& chunk : chunks) {
    fed.left.insert(fed.left.end(), chunk.begin(), chunk.end());
    // One chunk can complete several frames, so take_frame is asked again until it answers with
    // something other than a Frame. The bytes of an unfinished frame stay in fed.left for the next
    // chunk.
    for (;;) {
      auto r = take_frame(fed.left);
      if (auto* f = std::get_if<Frame>(&r)) {
        fed.frames.push_back(std::move(*f));
        continue;
      }
      if (std::holds_alternative<Discarded>(r)) ++fed.discarded_answers;
      break;
    }
    fed.frames_after_chunk.push_back(fed.frames.size());
  }
  return fed;
}

TEST(TakeFrame, EdgeCases) {
  // The largest length the 16-bit field can hold, far above MAX_PAYLOAD: the receiving side does
  // not apply the sender's limit. The whole frame has 65539 bytes, fed below as 40000, 25538 and
  // 1.
  Bytes big(65535, 0x5A);
  auto big_frame = frame_bytes(0x01, 9, big);
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<std::size_t> frames_after_chunk;
    std::size_t left;
  };
  std::vector<Case> cases = {
      {"fewer than 4 bytes", {{0x01, 0x02, 0x00}}, {0}, 3},
      {"empty payload", {{0x01, 0x05, 0x00, 0x00}}, {1}, 0},
      {"header and payload in three chunks", {{0x01, 0x01}, {0x03, 0x00, 0xA}, {0xB, 0xC}}, {0, 0, 1}, 0},
      {"two frames and the first byte of a third",
       {concat({frame_bytes(0x01, 1, {1}), frame_bytes(0x01, 2, {2, 2}), {0x01}})},
       {2},
       1},
      {"length 65535 waits for all its bytes",
       {Bytes(big_frame.begin(), big_frame.begin() + 40000), Bytes(big_frame.begin() + 40000, big_frame.end() - 1),
        Bytes(big_frame.end() - 1, big_frame.end())},
       {0, 0, 1},
       0},
      {"bits 6 and 7, inner and overload do not stop a frame",
       {concat({frame_bytes(0xC1, 1, {1}), frame_bytes(0x11, 2, {}), frame_bytes(0x21, 3, {}), frame_bytes(0xF1, 4, {})})},
       {4},
       0},
  };
  for (const auto& c : cases) {
    auto fed = feed(c.chunks);
    EXPECT_EQ(fed.frames_after_chunk, c.frames_after_chunk) << c.name;
    EXPECT_EQ(fed.left.size(), c.left) << c.name;
    // An emptied buffer alone could also mean a discard, so that is ruled out for each case.
    EXPECT_EQ(fed.discarded_answers, 0u) << c.name;
  }
}

TEST(TakeFrame, FramesKeepTheirHeaderAndPayloadInStreamOrder) {
  // 0x31 is version 1 with bits 4 and 5 set, which are the two flags read back below.
  auto fed = feed({concat({frame_bytes(0x31, 0x2A, {1, 2, 3}), frame_bytes(0x01, 0x2B, {})})});
  ASSERT_EQ(fed.frames.size(), 2u);
  EXPECT_EQ(fed.frames[0].header.request_id(), 0x2A);
  EXPECT_TRUE(fed.frames[0].header.inner());
  EXPECT_TRUE(fed.frames[0].header.overload());
  EXPECT_EQ(fed.frames[0].payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(fed.frames[1].header.request_id(), 0x2B);
  EXPECT_TRUE(fed.frames[1].payload.empty());
}

TEST(TakeFrame, WrongPacketVersionDropsTheWholeBuffer) {
  ScopedCapture cap;
  // A bad header followed by a well-formed frame in the same chunk: both go.
  Bytes chunk = concat({frame_bytes(0x02, 1, {1, 2}), frame_bytes(0x01, 2, {3})});
  // take_frame empties the buffer it is given, so chunk keeps the size for the log check: 6 + 5 =
  // 11 bytes.
  Bytes buffer = chunk;
  auto r = take_frame(buffer);
  EXPECT_TRUE(std::holds_alternative<Discarded>(r));
  EXPECT_TRUE(buffer.empty());
  auto e = cap->first("Discarding data with the wrong packet version");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, platform::log::Level::Error);
  EXPECT_EQ(e->target, "marrowby_vi_client::transport");
  EXPECT_EQ(text_field(*e, "version"), "2");
  EXPECT_EQ(text_field(*e, "discarded"), std::to_string(chunk.size()));
  // Reception goes on with the next chunk.
  buffer = frame_bytes(0x01, 3, {4});
  EXPECT_TRUE(std::holds_alternative<Frame>(take_frame(buffer)));
}

}  // namespace
