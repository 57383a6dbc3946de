/*
 * Turns the theme's JSON text into the light and dark configurations. parse_theme_document
 * describes the document as a tree of Expect records whose leaves are tied to the fields of a
 * ThemeDocument, and a single read fills them or gives an error. builtin_themes parses the
 * built-in text once and hands the result to build_theme_config for each variant, which maps
 * document roles to toolkit settings. Colours stay text all the way; parse_color and css_rgba are
 * separate helpers between text and bytes.
 */
#include "marrowby_vi_gui/theme.hpp"

#include "platform/json/reader.hpp"

#include <fmt/format.h>
#include <platform/runtime/task.hpp>

#include <cstdio>
#include <cstdlib>

namespace marrowby_vi_gui::marrowby_theme {
namespace {

using namespace platform::json;

// An accent is an object in the document, and its "color" lands directly in the role: {"color":
// "#E7000B"} under "primary" makes r.primary "#E7000B".
Expect expect_accent(std::string& color) { return Expect::record("Accent", {{"color", true, expect_string(color)}}); }

// r is filled only when read runs, so it must outlive the returned Expect. The true in each row
// marks the key as required.
Expect expect_roles(Roles& r) {
  return Expect::record("Roles", {
                                     {"background", true, expect_string(r.background)},
                                     {"chrome", true, expect_string(r.chrome)},
                                     {"surface", true, expect_string(r.surface)},
                                     {"surfaceHigh", true, expect_string(r.surface_high)},
                                     {"outline", true, expect_string(r.outline)},
                                     {"divider", true, expect_string(r.divider)},
                                     {"text", true, expect_string(r.text)},
                                     {"textTertiary", true, expect_string(r.text_tertiary)},
                                     {"action", true, expect_string(r.action)},
                                     {"onAction", true, expect_string(r.on_action)},
                                     {"primary", true, expect_accent(r.primary)},
                                     {"tertiary", true, expect_accent(r.tertiary)},
                                     {"success", true, expect_accent(r.success)},
                                     {"warning", true, expect_accent(r.warning)},
                                     {"error", true, expect_accent(r.error)},
                                 });
}

}  // namespace

// The records are tied to doc's fields, so doc has to stay in place until read is done. On an
// error doc is dropped, and a partly filled document never reaches the caller.
tl::expected<ThemeDocument, ThemeError> parse_theme_document(std::string_view text) {
  ThemeDocument doc;
  auto fonts = Expect::record("Fonts", {{"text", true, expect_string(doc.fonts.text)}, {"mono", true, expect_string(doc.fonts.mono)}});
  // Radii are plain non-negative whole numbers: no sign, fraction or exponent.
  auto shape = Expect::record("Shape", {{"cardRadius", true, expect_uint(doc.shape.card_radius)},
                                        {"buttonRadius", true, expect_uint(doc.shape.button_radius)}});
  auto root = Expect::record("ThemeDocument", {
                                                  {"label", true, expect_string(doc.label)},
                                                  {"fonts", true, fonts},
                                                  {"shape", true, shape},
                                                  {"light", true, expect_roles(doc.light)},
                                                  {"dark", true, expect_roles(doc.dark)},
                                              });
  if (auto e = read(text, root)) return tl::unexpected(ThemeError{e->message()});
  return doc;
}

ThemeDocument theme_or_stop(std::string_view document) {
  auto doc = parse_theme_document(document);
  // fatal_stop does not come back, which is what makes the dereference below valid.
  if (!doc) platform::runtime::fatal_stop("the built-in theme could not be read: " + doc.error().message());
  return *doc;
}

ThemeDocument builtin_theme() { return theme_or_stop(builtin_theme_json()); }

std::optional<std::string> theme_font_family(std::string_view name) {
  // Case counts and nothing is trimmed, so "System" or an empty name is passed on as it is.
  if (name == "system") return std::nullopt;
  return std::string(name);
}

// mode sets only the name and the mode field; the colours come from roles alone. The caller has to
// pair them, Light with theme.light and Dark with theme.dark.
ThemeConfig build_theme_config(const ThemeDocument& theme, ThemeMode mode, const Roles& roles) {
  ThemeConfig c;
  c.name = theme.label + (mode == ThemeMode::Dark ? " Dark" : " Light");
  c.mode = mode;
  c.font_size = 15;
  c.font_family = theme_font_family(theme.fonts.text);
  c.mono_font_family = theme_font_family(theme.fonts.mono);
  c.radius = theme.shape.button_radius;
  c.radius_lg = theme.shape.card_radius;

  c.background = roles.background;
  c.foreground = roles.text;
  // The divider role serves all four border lines, while outline is kept for inputs.
  c.border = roles.divider;
  c.window_border = roles.divider;
  c.title_bar = roles.chrome;
  c.title_bar_border = roles.divider;
  c.sidebar = roles.chrome;
  c.sidebar_border = roles.divider;
  c.sidebar_foreground = roles.text;
  c.accent = roles.surface_high;
  c.accent_foreground = roles.text;
  c.muted = roles.surface_high;
  c.muted_foreground = roles.text_tertiary;
  c.popover = roles.surface;
  c.popover_foreground = roles.text;
  c.group_box = roles.surface;
  c.group_box_foreground = roles.text;
  c.input = roles.outline;
  // The toolkit's primary takes the action role, not the role of the same name, which goes to
  // caret, ring and selection. They differ in the built-in dark theme: action is "#E7000B",
  // primary "#FB2C36".
  c.primary = roles.action;
  c.primary_foreground = roles.on_action;
  c.secondary = roles.surface_high;
  c.secondary_foreground = roles.text;
  c.caret = roles.primary;
  c.ring = roles.primary;
  // Appends an alpha byte, 0x40 or 64 of 255, about a quarter opaque: "#E7000B" becomes
  // "#E7000B40". The role must have six digits, as eight would give a text too long for
  // parse_color.
  c.selection = roles.primary + "40";
  c.link = roles.tertiary;
  c.info = roles.tertiary;
  c.success = roles.success;
  c.warning = roles.warning;
  c.danger = roles.error;
  return c;
}

Themes builtin_themes() {
  auto doc = builtin_theme();
  Themes t;
  t.light = build_theme_config(doc, ThemeMode::Light, doc.light);
  t.dark = build_theme_config(doc, ThemeMode::Dark, doc.dark);
  return t;
}

namespace {
// Gives -1 for anything that is not a hex digit, since 0 is a valid result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Rgba> parse_color(std::string_view text) {
  // Checked first, so that every index used below is in range, also for an empty text.
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  // Alpha starts at 255, so a colour of six digits comes out opaque.
  std::uint8_t bytes[4] = {0, 0, 0, 255};
  // Three rounds for 7 characters, four for 9. In "#e7000b40" the first round reads e and 7,
  // giving 14 * 16 + 7 = 231.
  for (std::size_t i = 0; i < (text.size() - 1) / 2; ++i) {
    int hi = hex_digit(text[1 + 2 * i]);
    int lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::string css_rgba(const Rgba& c) {
  // fmt prints std::uint8_t as a number, not as a character, so no cast is needed.
  return fmt::format("rgba({}, {}, {}, {})", c.r, c.g, c.b, c.a);
}

}  // namespace marrowby_vi_gui::marrowby_theme
