/*
 * Checks how known folders are found. The XDG rules run against a map in place of the real
 * environment, so their results do not depend on the machine, and the last test swaps the answers
 * of known_folder for one scope.
 */
#include "platform/os/known_folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace platform::os {
namespace {

using Env = std::map<std::string, std::string>;

// The returned function owns its map, so it can outlive the caller's. A name set to "" gives an
// empty string, not nullopt, which lets the table tell empty from unset.
EnvLookup lookup(Env env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

struct Case {
  const char* name;
  Env env;
  KnownFolder folder;
  std::optional<std::string> expected;
};

TEST(KnownFolders, FollowTheXdgRules) {
  // An XDG variable counts only when it holds an absolute path; otherwise the default is built
  // under HOME, which must be absolute too. HOME is not needed when the XDG path is usable.
  const Case cases[] = {
      {"config from XDG", {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, KnownFolder::RoamingAppData, "/x/cfg"},
      {"config default", {{"HOME", "/home/u"}}, KnownFolder::RoamingAppData, "/home/u/.config"},
      {"relative XDG ignored", {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}}, KnownFolder::RoamingAppData, "/home/u/.config"},
      {"empty XDG ignored", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, KnownFolder::RoamingAppData, "/home/u/.config"},
      {"data from XDG", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, KnownFolder::LocalAppData, "/x/data"},
      {"data default", {{"HOME", "/home/u"}}, KnownFolder::LocalAppData, "/home/u/.local/share"},
      {"no home", {}, KnownFolder::RoamingAppData, std::nullopt},
      {"relative home", {{"HOME", "home"}}, KnownFolder::LocalAppData, std::nullopt},
      {"XDG without home", {{"XDG_DATA_HOME", "/x/data"}}, KnownFolder::LocalAppData, "/x/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = xdg_known_folder(c.folder, lookup(c.env));
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->string(), *c.expected);
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

TEST(KnownFolders, TestSeamReplacesTheSystemAnswerWhileItLives) {
  auto before = known_folder(KnownFolder::RoamingAppData);
  {
    // The first argument answers for RoamingAppData, the second for LocalAppData.
    ScopedKnownFolders seam(std::filesystem::path("/tmp/roaming"), std::nullopt);
    EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), std::filesystem::path("/tmp/roaming"));
    EXPECT_EQ(known_folder(KnownFolder::LocalAppData), std::nullopt);
  }
  EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), before);
}

}  // namespace
}  // namespace platform::os
