/*
 * Checks the text form of installation IDs and the mapping between a channel, its index, its file
 * text and its label. Fixed draws pin the exact digits; generated IDs can't be predicted, so only
 * their shape and distinctness are checked.
 */
#include "marrowby_vi_gui/settings.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace marrowby_vi_gui {
namespace {

TEST(InstallationId, FirstDrawIsTheLowHalfAndZerosAreKept) {
  EXPECT_EQ(format_installation_id(0x1, 0x0), "00000000000000000000000000000001");
  // The second draw is printed first: 0xfedcba9876543210 gives the leading 16 digits and
  // 0x0123456789abcdef the trailing 16, its own leading zero included.
  EXPECT_EQ(format_installation_id(0x0123456789abcdefULL, 0xfedcba9876543210ULL),
            "fedcba98765432100123456789abcdef");
  EXPECT_EQ(format_installation_id(0, 0).size(), 32u);
}

TEST(InstallationId, NewIdsAre32LowerCaseHexDigitsAndDiffer) {
  const std::regex hex32("^[0-9a-f]{32}$");
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    auto id = make_installation_id();
    EXPECT_TRUE(std::regex_match(id, hex32)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(UpdateChannel, TextsAndIndexes) {
  struct Row {
    int index;
    UpdateChannel channel;
    const char* file;
    const char* label;
  };
  const Row rows[] = {{0, UpdateChannel::Stable, "stable", "Stable"},
                      {1, UpdateChannel::Beta, "beta", "Beta"},
                      {2, UpdateChannel::Nightly, "nightly", "Nightly"}};
  for (const auto& r : rows) {
    EXPECT_EQ(channel_from_index(r.index), r.channel);
    EXPECT_EQ(static_cast<int>(r.channel), r.index);
    EXPECT_EQ(channel_file_text(r.channel), r.file);
    EXPECT_EQ(channel_label(r.channel), r.label);
  }
  // Just outside 0 to 2 on either side gives nothing, not a cast to an unnamed channel.
  EXPECT_EQ(channel_from_index(-1), std::nullopt);
  EXPECT_EQ(channel_from_index(3), std::nullopt);
}

}  // namespace
}  // namespace marrowby_vi_gui
