#pragma once
// The app's one look: the built-in theme document, read into a ThemeDocument and turned into a
// light and a dark theme configuration. Nothing here knows Qt; the Qt side applies a
// configuration to the application.
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby_vi_gui::marrowby_theme {

struct Fonts {
  std::string text;
  std::string mono;
};

struct Shape {
  std::uint32_t card_radius = 0;
  std::uint32_t button_radius = 0;
};

struct Roles {
  std::string background, chrome, surface, surface_high, outline, divider, text, text_tertiary, action,
      on_action;
  // The accents' "color".
  std::string primary, tertiary, success, warning, error;
};

struct ThemeDocument {
  std::string label;
  Fonts fonts;
  Shape shape;
  Roles light;
  Roles dark;
};

struct ThemeError {
  std::string text;  // what the reader found wrong, with its place
  std::string message() const { return text; }
  std::string log_form() const { return "Invalid(" + text + ")"; }
};

// Reads a theme document: every listed key required, unknown keys skipped, a key given twice
// refused, radii non-negative whole numbers.
tl::expected<ThemeDocument, ThemeError> parse_theme_document(std::string_view json);

// The document built into the program.
std::string_view builtin_theme_json();
// The built-in document, parsed (through theme_or_stop).
ThemeDocument builtin_theme();
// `document` read as a theme; one that cannot be read is a defect of the build and stops the
// program through the panic report.
ThemeDocument theme_or_stop(std::string_view document);

// None for exactly "system" (the toolkit's default font), else the name itself.
std::optional<std::string> theme_font_family(std::string_view name);

enum class ThemeMode { Light, Dark };

// The toolkit theme settings the app fills; colours are the document's texts.
struct ThemeConfig {
  std::string name;
  ThemeMode mode = ThemeMode::Light;
  int font_size = 15;  // pixels
  std::optional<std::string> font_family;
  std::optional<std::string> mono_font_family;
  std::uint32_t radius = 0;     // buttons, inputs
  std::uint32_t radius_lg = 0;  // cards, large panels

  std::string background, foreground, border, window_border, title_bar, title_bar_border, sidebar,
      sidebar_border, sidebar_foreground, accent, accent_foreground, muted, muted_foreground, popover,
      popover_foreground, group_box, group_box_foreground, input, primary, primary_foreground, secondary,
      secondary_foreground, caret, ring, selection, link, info, success, warning, danger;

  bool is_dark() const { return mode == ThemeMode::Dark; }
};

ThemeConfig build_theme_config(const ThemeDocument& theme, ThemeMode mode, const Roles& roles);

// The light and the dark configuration of the built-in theme.
struct Themes {
  ThemeConfig light;
  ThemeConfig dark;
  const ThemeConfig& for_dark(bool dark) const { return dark ? this->dark : light; }
};
Themes builtin_themes();

// A colour text of the theme: "#RRGGBB" or "#RRGGBBAA", alpha last. Qt reads eight digits as
// alpha first, so the app parses them itself.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};
std::optional<Rgba> parse_color(std::string_view text);
// "rgba(r, g, b, a)" for stylesheets, alpha 0 to 255 as Qt reads it there.
std::string css_rgba(const Rgba& c);

}  // namespace marrowby_vi_gui::marrowby_theme
