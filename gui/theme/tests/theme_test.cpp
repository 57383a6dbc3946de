/*
 * Pins the content of the built-in theme, its mapping to the two configurations, how strict the
 * reader is, and the colour helpers. Some tests compare parsed values with fixed texts; others
 * edit a copy of the built-in document and send it back through parse_theme_document. A change to
 * that document therefore needs matching changes here, including the snippets searched for in its
 * raw text. The death test at the end runs theme_or_stop in a child process and judges it by what
 * the child prints.
 */
#include "marrowby_vi_gui/theme.hpp"

#include <platform/runtime/task.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace marrowby_vi_gui::marrowby_theme {
namespace {

using json = nlohmann::ordered_json;

TEST(BuiltinTheme, ParsesWithTheListedContentAndSkipsTheExtraKeys) {
  // Read with a second JSON library, so the extra keys are shown to be there without relying on
  // the reader under test.
  auto raw = json::parse(builtin_theme_json());
  // The document carries keys the reader must skip: ramps, a third font, a button size, more
  // colours per variant and more colours per accent.
  EXPECT_TRUE(raw.contains("ramps"));
  EXPECT_EQ(raw["fonts"].size(), 3u);
  EXPECT_EQ(raw["shape"].size(), 3u);
  // Roles takes fifteen of these twenty keys, so five have to be skipped.
  EXPECT_EQ(raw["light"].size(), 20u);
  EXPECT_EQ(raw["dark"]["error"].size(), 3u);

  auto doc = builtin_theme();
  EXPECT_EQ(doc.label, "Default");
  EXPECT_EQ(doc.fonts.text, "system");
  EXPECT_EQ(doc.fonts.mono, "system");
  EXPECT_EQ(doc.shape.card_radius, 8u);
  EXPECT_EQ(doc.shape.button_radius, 6u);
  EXPECT_EQ(doc.light.background, "#F1F5F9");
  EXPECT_EQ(doc.dark.background, "#020618");
  EXPECT_EQ(doc.light.primary, "#E7000B");
  EXPECT_EQ(doc.dark.primary, "#FB2C36");
  EXPECT_EQ(doc.dark.error, "#FF6467");
  EXPECT_EQ(doc.light.text_tertiary, "#45556C");
}

TEST(BuiltinTheme, ConfigurationsMapTheRoles) {
  auto t = builtin_themes();
  struct Row {
    const char* name;
    // A pointer to member lets one loop read the same field from both configurations.
    std::string ThemeConfig::*field;
    const char* light;
    const char* dark;
  };
  // Fields fed by the same role repeat its colours, as accent and secondary do with surfaceHigh.
  // The selection row is the ring row with the alpha digits 40 added.
  const Row rows[] = {
      {"background", &ThemeConfig::background, "#F1F5F9", "#020618"},
      {"foreground", &ThemeConfig::foreground, "#1D293D", "#FFFFFF"},
      {"border", &ThemeConfig::border, "#E2E8F0", "#1D293D"},
      {"title bar", &ThemeConfig::title_bar, "#F8FAFC", "#020618"},
      {"sidebar", &ThemeConfig::sidebar, "#F8FAFC", "#020618"},
      {"accent", &ThemeConfig::accent, "#E2E8F0", "#1D293D"},
      {"muted text", &ThemeConfig::muted_foreground, "#45556C", "#90A1B9"},
      {"popover", &ThemeConfig::popover, "#FFFFFF", "#0F172B"},
      {"group box", &ThemeConfig::group_box, "#FFFFFF", "#0F172B"},
      {"input", &ThemeConfig::input, "#62748E", "#62748E"},
      {"primary", &ThemeConfig::primary, "#E7000B", "#E7000B"},
      {"on primary", &ThemeConfig::primary_foreground, "#FFFFFF", "#FFFFFF"},
      {"secondary", &ThemeConfig::secondary, "#E2E8F0", "#1D293D"},
      {"caret", &ThemeConfig::caret, "#E7000B", "#FB2C36"},
      {"ring", &ThemeConfig::ring, "#E7000B", "#FB2C36"},
      {"selection", &ThemeConfig::selection, "#E7000B40", "#FB2C3640"},
      {"link", &ThemeConfig::link, "#155DFC", "#51A2FF"},
      {"info", &ThemeConfig::info, "#155DFC", "#51A2FF"},
      {"success", &ThemeConfig::success, "#00A63E", "#05DF72"},
      {"warning", &ThemeConfig::warning, "#A65F00", "#FDC700"},
      {"danger", &ThemeConfig::danger, "#E7000B", "#FF6467"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(t.light.*r.field, r.light);
    EXPECT_EQ(t.dark.*r.field, r.dark);
  }
  EXPECT_EQ(t.light.name, "Default Light");
  EXPECT_EQ(t.dark.name, "Default Dark");
  EXPECT_FALSE(t.light.is_dark());
  EXPECT_TRUE(t.dark.is_dark());
  EXPECT_EQ(t.light.font_size, 15);
  // Both fonts are "system" in the document, which becomes an empty optional here.
  EXPECT_EQ(t.light.font_family, std::nullopt);
  EXPECT_EQ(t.dark.mono_font_family, std::nullopt);
  // The general radius is the document's buttonRadius, the large one its cardRadius.
  EXPECT_EQ(t.light.radius, 6u);
  EXPECT_EQ(t.light.radius_lg, 8u);
}

TEST(ThemeFontFamily, OnlyExactlySystemMeansTheDefault) {
  EXPECT_EQ(theme_font_family("system"), std::nullopt);
  EXPECT_EQ(theme_font_family("System"), "System");
  EXPECT_EQ(theme_font_family(" system"), " system");
  EXPECT_EQ(theme_font_family("Inter"), "Inter");
}

// Edits of the built-in document that make it invalid.
TEST(ThemeReader, RefusesFaultyDocuments) {
  struct Case {
    const char* name;
    // Makes a single change to an otherwise valid document, so a refusal has just one possible
    // cause.
    std::function<void(json&)> edit;
  };
  const Case cases[] = {
      {"missing role", [](json& d) { d["light"].erase("divider"); }},
      {"missing accent colour", [](json& d) { d["dark"]["success"].erase("color"); }},
      {"accent as a string", [](json& d) { d["dark"]["success"] = "#00FF00"; }},
      {"missing label", [](json& d) { d.erase("label"); }},
      {"missing mono font", [](json& d) { d["fonts"].erase("mono"); }},
      {"fractional radius", [](json& d) { d["shape"]["cardRadius"] = 8.5; }},
      {"negative radius", [](json& d) { d["shape"]["buttonRadius"] = -1; }},
      {"radius as text", [](json& d) { d["shape"]["buttonRadius"] = "6"; }},
      {"colour as number", [](json& d) { d["light"]["text"] = 1; }},
      {"variant missing", [](json& d) { d.erase("dark"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed afresh for each case, so that one edit cannot carry over into the next.
    auto doc = json::parse(builtin_theme_json());
    c.edit(doc);
    auto r = parse_theme_document(doc.dump());
    EXPECT_FALSE(r.has_value());
  }
  // The first text is valid JSON of the wrong kind, the second is cut short.
  EXPECT_FALSE(parse_theme_document("[]").has_value());
  EXPECT_FALSE(parse_theme_document("{").has_value());

  // The next two cases edit the raw text, because a json object cannot hold a key twice and would
  // write 8e0 back in another form.
  std::string text(builtin_theme_json());
  auto dup = text;
  // 18 is the length of the snippet being replaced, and its spacing has to match the document. If
  // the snippet is not there, find gives npos and replace throws std::out_of_range.
  dup.replace(dup.find("\"label\": \"Default\""), 18, R"("label": "Default", "label": "Again")");
  auto r = parse_theme_document(dup);
  ASSERT_FALSE(r.has_value());
  // Only the start is compared, as the position that follows depends on the document's layout.
  EXPECT_TRUE(r.error().message().starts_with("duplicate field `label` at line ")) << r.error().message();
  auto exp = text;
  // 8e0 has the same value as the 8 it replaces, so it is the way the number is written that gets
  // refused.
  exp.replace(exp.find("\"cardRadius\": 8"), 15, R"("cardRadius": 8e0)");
  EXPECT_FALSE(parse_theme_document(exp).has_value());
}

// Puts unknown keys at three places: an object at the top, an object among the roles and a number
// among the fonts. The known keys beside them must still be read.
TEST(ThemeReader, SkipsUnknownKeysAnywhere) {
  auto doc = json::parse(builtin_theme_json());
  doc["new"] = {{"nested", {1, 2, 3}}};
  doc["light"]["glow"] = {{"color", "#FFFFFF"}};
  doc["fonts"]["serif"] = 5;
  auto r = parse_theme_document(doc.dump());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->light.background, "#F1F5F9");
}

TEST(ThemeColors, ParsesAlphaLastAndWritesRgba) {
  EXPECT_EQ(parse_color("#F1F5F9"), (Rgba{0xF1, 0xF5, 0xF9, 0xFF}));
  EXPECT_EQ(parse_color("#e7000b40"), (Rgba{0xE7, 0x00, 0x0B, 0x40}));
  // 64 is 0x40, the alpha that build_theme_config appends for the selection.
  EXPECT_EQ(parse_color("#FB2C3640"), (Rgba{0xFB, 0x2C, 0x36, 64}));
  // Only "#GGGGGG" has a valid length and gets as far as the digit check; the others are refused
  // for their length, 8 and 11 characters included.
  for (const char* bad : {"", "#", "F1F5F9", "#F1F5F", "#F1F5F9A", "#GGGGGG", "#F1F5F9FF00", "rgb(1,2,3)"}) {
    EXPECT_EQ(parse_color(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(css_rgba(Rgba{231, 0, 11, 64}), "rgba(231, 0, 11, 64)");
}

}  // namespace
}  // namespace marrowby_vi_gui::marrowby_theme

namespace marrowby_vi_gui::marrowby_theme {
namespace {

// A theme that cannot be read stops the program through the panic report, not past it.
TEST(BuiltinThemeDeathTest, ADocumentThatCannotBeReadStopsThroughThePanicReport) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the dying child's own output does not reach GoogleTest's death-test pipe, so the reason it died cannot be read";
#endif
  // In this style the child runs the test program anew instead of carrying on from a fork, which
  // suits a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook is set inside the statement, so it exists only in the child, and it writes to stderr
  // because that is the output EXPECT_DEATH matches. The document is cut short, so it cannot be
  // read. The pattern wants the place in theme_document.cpp where fatal_stop is called, but leaves
  // line and column open so that edits there do not break the test.
  EXPECT_DEATH(
      {
        platform::runtime::set_panic_hook(
            [](const platform::runtime::PanicInfo& info) { std::fprintf(stderr, "reported: %s\n", info.text().c_str()); });
        theme_or_stop("{\"label\": 1");
      },
      "reported: panicked at .*theme_document.cpp:[0-9]+:[0-9]+:\nthe built-in theme could not be read: ");
}

}  // namespace
}  // namespace marrowby_vi_gui::marrowby_theme
