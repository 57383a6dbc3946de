#include "marrowby_vi_gui/theme.hpp"

#include <fmt/format.h>
#include <platform/runtime/task.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace marrowby_vi_gui::marrowby_theme {
namespace {

using json = nlohmann::json;

// The library's DOM builder, refusing a key given twice in any object (its DOM would keep one).
class StrictDomSax : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  using string_t = json::string_t;
  explicit StrictDomSax(json& root) : Base(root, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(string_t& k) {
    if (!keys_.back().insert(k).second) {
      error = fmt::format("duplicate field `{}`", k);
      return false;
    }
    return Base::key(k);
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return Base::parse_error(pos, token, ex);
  }

  std::string error;

 private:
  std::vector<std::set<std::string>> keys_;
};

struct Reader {
  std::string error;

  const json* field(const json& obj, const char* key, const std::string& where) {
    if (!error.empty()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end()) {
      error = fmt::format("missing field `{}` in {}", key, where);
      return nullptr;
    }
    return &*it;
  }
  const json* object(const json& obj, const char* key, const std::string& where) {
    auto* v = field(obj, key, where);
    if (v && !v->is_object()) {
      error = fmt::format("invalid type: expected an object for `{}` in {}", key, where);
      return nullptr;
    }
    return v;
  }
  std::string string(const json& obj, const char* key, const std::string& where) {
    auto* v = field(obj, key, where);
    if (!v) return {};
    if (!v->is_string()) {
      error = fmt::format("invalid type: expected a string for `{}` in {}", key, where);
      return {};
    }
    return v->get<std::string>();
  }
  std::uint32_t radius(const json& obj, const char* key, const std::string& where) {
    auto* v = field(obj, key, where);
    if (!v) return 0;
    // Only a plain non-negative whole number: no sign, fraction or exponent.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFu) {
      error = fmt::format("invalid value: expected a non-negative integer for `{}` in {}", key, where);
      return 0;
    }
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  std::string accent(const json& obj, const char* key, const std::string& where) {
    auto* a = object(obj, key, where);
    if (!a) return {};
    return string(*a, "color", where + "." + key);
  }
  Roles roles(const json& doc, const char* key) {
    Roles r;
    auto* o = object(doc, key, "the document");
    if (!o) return r;
    const std::string w = key;
    r.background = string(*o, "background", w);
    r.chrome = string(*o, "chrome", w);
    r.surface = string(*o, "surface", w);
    r.surface_high = string(*o, "surfaceHigh", w);
    r.outline = string(*o, "outline", w);
    r.divider = string(*o, "divider", w);
    r.text = string(*o, "text", w);
    r.text_tertiary = string(*o, "textTertiary", w);
    r.action = string(*o, "action", w);
    r.on_action = string(*o, "onAction", w);
    r.primary = accent(*o, "primary", w);
    r.tertiary = accent(*o, "tertiary", w);
    r.success = accent(*o, "success", w);
    r.warning = accent(*o, "warning", w);
    r.error = accent(*o, "error", w);
    return r;
  }
};

}  // namespace

tl::expected<ThemeDocument, ThemeError> parse_theme_document(std::string_view text) {
  json root;
  StrictDomSax sax(root);
  bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  if (!ok || sax.is_errored()) {
    return tl::unexpected(ThemeError{sax.error.empty() ? "malformed JSON" : sax.error});
  }
  if (!root.is_object()) return tl::unexpected(ThemeError{"invalid type: expected an object"});

  Reader rd;
  ThemeDocument doc;
  doc.label = rd.string(root, "label", "the document");
  if (auto* fonts = rd.object(root, "fonts", "the document")) {
    doc.fonts.text = rd.string(*fonts, "text", "fonts");
    doc.fonts.mono = rd.string(*fonts, "mono", "fonts");
  }
  if (auto* shape = rd.object(root, "shape", "the document")) {
    doc.shape.card_radius = rd.radius(*shape, "cardRadius", "shape");
    doc.shape.button_radius = rd.radius(*shape, "buttonRadius", "shape");
  }
  doc.light = rd.roles(root, "light");
  doc.dark = rd.roles(root, "dark");
  if (!rd.error.empty()) return tl::unexpected(ThemeError{rd.error});
  return doc;
}

ThemeDocument theme_or_stop(std::string_view document) {
  auto doc = parse_theme_document(document);
  if (!doc) platform::runtime::fatal_stop("the built-in theme could not be read: " + doc.error().message());
  return *doc;
}

ThemeDocument builtin_theme() { return theme_or_stop(builtin_theme_json()); }

std::optional<std::string> theme_font_family(std::string_view name) {
  if (name == "system") return std::nullopt;
  return std::string(name);
}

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
  c.primary = roles.action;
  c.primary_foreground = roles.on_action;
  c.secondary = roles.surface_high;
  c.secondary_foreground = roles.text;
  c.caret = roles.primary;
  c.ring = roles.primary;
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
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Rgba> parse_color(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  std::uint8_t bytes[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < (text.size() - 1) / 2; ++i) {
    int hi = hex_digit(text[1 + 2 * i]);
    int lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::string css_rgba(const Rgba& c) {
  return fmt::format("rgba({}, {}, {}, {})", c.r, c.g, c.b, c.a);
}

}  // namespace marrowby_vi_gui::marrowby_theme
