/*
 * Turns a theme's colour strings, radii and font settings into a Qt palette and a stylesheet, and
 * installs both on the application. Theme colours go through one parser, but a bad one ends
 * differently on each path: a palette role keeps the value it had, while the stylesheet names the
 * palette's text colour. apply_theme ties the two together and keeps a copy of the theme for
 * applied_theme to hand out. Two helpers move font set-up onto other threads, the second waiting
 * for the first through a shared future.
 */
#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

#include <fmt/format.h>

#if defined(MVI_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

#include <algorithm>
#include <optional>

namespace marrowby_vi_gui::qt {
namespace {

using marrowby_theme::ThemeConfig;

// Empty until the first apply_theme. It has no lock, so it belongs to the GUI thread, where
// apply_theme has to run anyway.
std::optional<ThemeConfig> g_applied;

// A stylesheet colour; a colour the theme gives wrongly falls back to the palette's text.
std::string css(const std::string& text) {
  auto c = marrowby_theme::parse_color(text);
  if (!c) return "palette(text)";
  return marrowby_theme::css_rgba(*c);
}

}  // namespace

// Text that doesn't parse gives a default QColor, whose isValid() is false. theme_palette tests
// for that before it overwrites a role.
QColor theme_color(const std::string& text) {
  auto c = marrowby_theme::parse_color(text);
  if (!c) return {};
  return QColor(c->r, c->g, c->b, c->a);
}

// Works in two passes: the constructor derives a full palette from two colours, then the roles
// named below are overwritten one by one.
QPalette theme_palette(const ThemeConfig& t) {
  // Derived shades (light, mid, dark) start from the button and window colours.
  QPalette p(theme_color(t.secondary), theme_color(t.background));
  auto set = [&](QPalette::ColorRole role, const std::string& text) {
    QColor c = theme_color(text);
    if (c.isValid()) p.setColor(QPalette::All, role, c);
  };
  set(QPalette::Window, t.background);
  set(QPalette::WindowText, t.foreground);
  set(QPalette::Base, t.popover);
  set(QPalette::AlternateBase, t.muted);
  set(QPalette::Text, t.foreground);
  set(QPalette::Button, t.secondary);
  set(QPalette::ButtonText, t.secondary_foreground);
  set(QPalette::BrightText, t.primary_foreground);
  set(QPalette::Highlight, t.selection);
  set(QPalette::HighlightedText, t.foreground);
  set(QPalette::Link, t.link);
  set(QPalette::LinkVisited, t.link);
  set(QPalette::ToolTipBase, t.popover);
  set(QPalette::ToolTipText, t.popover_foreground);
  set(QPalette::PlaceholderText, t.muted_foreground);
  set(QPalette::Light, t.popover);
  set(QPalette::Midlight, t.muted);
  set(QPalette::Mid, t.border);
  set(QPalette::Dark, t.input);
  set(QPalette::Shadow, t.input);
  // Has to follow the calls above: QPalette::All includes the Disabled group, so setting Text or
  // ButtonText later would wipe out the muted shade.
  QColor muted = theme_color(t.muted_foreground);
  if (muted.isValid()) {
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      p.setColor(QPalette::Disabled, role, muted);
    }
  }
  return p;
}

// Selectors match object names (#sidebar) and dynamic properties (buttonStyle, colorRole, dot), so
// a widget that doesn't carry the exact name or value gets no such rule. In strings passed to
// fmt::format a literal brace is written twice.
QString theme_stylesheet(const ThemeConfig& t) {
  // The smaller-named radius rounds menus, buttons and inputs; radius_lg rounds the group boxes,
  // notifications and the dialog panel.
  const auto r = t.radius;
  const auto rl = t.radius_lg;
  std::string s;
  s += fmt::format("QMainWindow, #root {{ background: {}; color: {}; }}\n", css(t.background), css(t.foreground));
  s += fmt::format("#sidebar {{ background: {}; border-right: 1px solid {}; color: {}; }}\n", css(t.sidebar),
                   css(t.sidebar_border), css(t.sidebar_foreground));
  s += fmt::format("QMenuBar {{ background: {}; color: {}; border-bottom: 1px solid {}; }}\n", css(t.title_bar),
                   css(t.foreground), css(t.title_bar_border));
  s += fmt::format("QMenuBar::item:selected {{ background: {}; color: {}; }}\n", css(t.accent),
                   css(t.accent_foreground));
  s += fmt::format(
      "QMenu {{ background: {}; color: {}; border: 1px solid {}; border-radius: {}px; padding: 4px; }}\n",
      css(t.popover), css(t.popover_foreground), css(t.border), r);
  s += fmt::format("QMenu::item {{ padding: 4px 16px; border-radius: {}px; }}\n", r);
  s += fmt::format("QMenu::item:selected {{ background: {}; color: {}; }}\n", css(t.accent), css(t.accent_foreground));
  s += fmt::format("QMenu::separator {{ height: 1px; background: {}; margin: 4px 2px; }}\n", css(t.border));
  s += fmt::format(
      "QGroupBox {{ background: {}; color: {}; border: 1px solid {}; border-radius: {}px; margin-top: 1.6em; "
      "padding: 10px; }}\n",
      css(t.group_box), css(t.group_box_foreground), css(t.border), rl);
  // The title is placed in the box's top margin, so the 1.6em set above must stay tall enough for
  // a line of text.
  s += fmt::format(
      "QGroupBox::title {{ subcontrol-origin: margin; subcontrol-position: top left; left: 4px; padding: 0 4px; "
      "color: {}; font-weight: 600; }}\n",
      css(t.foreground));
  // Buttons: secondary by default, and the styles a view names.
  s += fmt::format(
      "QPushButton {{ background: {}; color: {}; border: 1px solid {}; border-radius: {}px; padding: 5px 14px; }}\n",
      css(t.secondary), css(t.secondary_foreground), css(t.border), r);
  s += fmt::format("QPushButton:hover {{ border-color: {}; }}\n", css(t.input));
  // Weighs the same as the hover rule, so the later one wins: a button both hovered and focused
  // shows the ring colour. Keep this order.
  s += fmt::format("QPushButton:focus {{ border-color: {}; }}\n", css(t.ring));
  s += fmt::format("QPushButton:disabled {{ color: {}; }}\n", css(t.muted_foreground));
  // Giving the border the fill's colour hides it but keeps its pixel, so a primary button is as
  // large as a plain one.
  s += fmt::format("QPushButton[buttonStyle=\"primary\"] {{ background: {}; color: {}; border-color: {}; }}\n",
                   css(t.primary), css(t.primary_foreground), css(t.primary));
  s += fmt::format("QPushButton[buttonStyle=\"danger\"] {{ background: {}; color: {}; border-color: {}; }}\n",
                   css(t.danger), css(t.primary_foreground), css(t.danger));
  // Appended without fmt::format, hence the single braces.
  s += "QPushButton[buttonStyle=\"ghost\"], QPushButton[buttonStyle=\"link\"] { background: transparent; "
       "border-color: transparent; padding: 2px 6px; }\n";
  s += fmt::format("QPushButton[buttonStyle=\"ghost\"]:hover {{ background: {}; }}\n", css(t.accent));
  s += fmt::format("QPushButton[buttonStyle=\"link\"] {{ color: {}; text-decoration: underline; }}\n", css(t.link));
  s += fmt::format(
      "QPushButton[buttonStyle=\"nav\"] {{ background: transparent; border-color: transparent; color: {}; "
      "text-align: left; padding: 6px 10px; }}\n",
      css(t.sidebar_foreground));
  s += fmt::format("QPushButton[buttonStyle=\"nav\"]:hover {{ background: {}; }}\n", css(t.accent));
  // Needs a checkable button. Hover paints the same background, so the weight and text colour are
  // what tell the current entry from one under the pointer.
  s += fmt::format("QPushButton[buttonStyle=\"nav\"]:checked {{ background: {}; color: {}; font-weight: 600; }}\n",
                   css(t.accent), css(t.accent_foreground));
  // Inputs.
  s += fmt::format(
      "QLineEdit, QTextBrowser {{ background: {}; color: {}; border: 1px solid {}; border-radius: {}px; "
      "padding: 4px 6px; selection-background-color: {}; selection-color: {}; }}\n",
      css(t.popover), css(t.popover_foreground), css(t.input), r, css(t.selection), css(t.foreground));
  s += fmt::format("QLineEdit:focus {{ border-color: {}; }}\n", css(t.ring));
  // Radio indicators drawn from the theme: Fusion's would vanish on a dark group box. Switches
  // draw themselves (renderer.cpp).
  s += fmt::format("QRadioButton::indicator {{ width: 14px; height: 14px; border: 1px solid {}; background: {}; "
                   "border-radius: 8px; }}\n",
                   css(t.input), css(t.popover));
  // Draws the dot as a gradient: {1} fills the inner 45% of the radius, then blends into {0} by
  // 50%. On a 14px indicator the radius is about 7px, so the dot reaches about 3px from the
  // centre. The placeholders are numbered because both colours are used more than once.
  s += fmt::format(
      "QRadioButton::indicator:checked {{ border-color: {0}; background: qradialgradient(cx: 0.5, cy: 0.5, "
      "radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 {1}, stop: 0.45 {1}, stop: 0.5 {0}, stop: 1 {0}); }}\n",
      css(t.primary), css(t.primary_foreground));
  s += fmt::format("QRadioButton::indicator:disabled {{ border-color: {}; }}\n", css(t.border));
  s += fmt::format("QComboBox QAbstractItemView {{ background: {}; color: {}; selection-background-color: {}; }}\n",
                   css(t.popover), css(t.popover_foreground), css(t.accent));
  // The 3px radius is half the 6px height, which makes the ends round.
  s += fmt::format("QProgressBar {{ background: {}; border: none; border-radius: 3px; max-height: 6px; }}\n",
                   css(t.muted));
  s += fmt::format("QProgressBar::chunk {{ background: {}; border-radius: 3px; }}\n", css(t.primary));
  s += fmt::format("QToolTip {{ background: {}; color: {}; border: 1px solid {}; }}\n", css(t.popover),
                   css(t.popover_foreground), css(t.border));
  // There is nothing to fill in, but fmt::format still has to run to turn the doubled braces into
  // single ones.
  s += fmt::format("QScrollArea, QScrollArea > QWidget > QWidget {{ background: transparent; border: none; }}\n");
  // Text colour roles and status dots.
  const std::pair<const char*, const std::string*> roles[] = {
      {"text", &t.foreground},   {"muted", &t.muted_foreground}, {"success", &t.success},
      {"warning", &t.warning},   {"danger", &t.danger},          {"info", &t.info},
      {"on-action", &t.primary_foreground}};
  // A label with dot="true" and colorRole="danger" matches both rules, so its text and its
  // background take the same colour.
  for (const auto& [name, colour] : roles) {
    s += fmt::format("QLabel[colorRole=\"{}\"] {{ color: {}; }}\n", name, css(*colour));
    s += fmt::format("QLabel[dot=\"true\"][colorRole=\"{}\"] {{ background: {}; border-radius: 5px; }}\n", name,
                     css(*colour));
  }
  s += fmt::format("#notifications > QWidget {{ background: {}; border: 1px solid {}; border-radius: {}px; }}\n",
                   css(t.popover), css(t.border), rl);
  // A fixed shade for light and dark themes alike: alpha 110 of 255 is about 43% black.
  s += "#dialog-overlay { background: rgba(0, 0, 0, 110); }\n";
  s += fmt::format("#dialog-panel {{ background: {}; border: 1px solid {}; border-radius: {}px; }}\n",
                   css(t.popover), css(t.border), rl);
  return QString::fromStdString(s);
}

// May be called again to switch themes. The palette goes in before the stylesheet, whose
// palette(text) fallback refers to it.
void apply_theme(QApplication& app, const ThemeConfig& config) {
  // Once per application: with a stylesheet set, style() answers the stylesheet's proxy.
  if (app.property("mviBaseStyle").toString() != "fusion") {
    app.setStyle(QStyleFactory::create("Fusion"));
    // The mark sits on the application object, not in a static, so a new QApplication in the same
    // process gets its own Fusion style.
    app.setProperty("mviBaseStyle", "fusion");
  }
  // Starts from the font in force, so a theme without a family changes just the size, which is in
  // pixels, not points.
  QFont font = QApplication::font();
  if (config.font_family) font.setFamily(QString::fromStdString(*config.font_family));
  font.setPixelSize(config.font_size);
  QApplication::setFont(font);
  QApplication::setPalette(theme_palette(config));
  app.setStyleSheet(theme_stylesheet(config));
  g_applied = config;
}

// Null before the first apply_theme. The pointer leads to the stored copy, so a later apply_theme
// changes what it shows.
const ThemeConfig* applied_theme() { return g_applied ? &*g_applied : nullptr; }

// The caller gets a valid future with or without Fontconfig and needs no #if of its own.
std::shared_future<void> load_font_config_ahead() {
#if defined(MVI_HAVE_FONTCONFIG)
  // Keep the result: the last shared_future of a std::async task blocks in its destructor until
  // the task ends, so dropping it at once would make this call synchronous.
  return std::async(std::launch::async, [] { (void)FcInit(); }).share();
#else
  // Fulfilled before it is handed out, so a wait on it returns immediately.
  std::promise<void> none;
  none.set_value();
  return none.get_future().share();
#endif
}

// A default-constructed shared_future is accepted and means there is nothing to wait for. The
// families() result is dropped because the call is made for its side effect of filling the font
// database. The returned future also blocks when destroyed, so hold it for as long as the work
// should stay in the background.
std::future<void> fill_font_database_ahead(std::shared_future<void> config_loaded) {
  return std::async(std::launch::async, [config_loaded = std::move(config_loaded)] {
    // Fontconfig set up twice at once would only do the work twice.
    if (config_loaded.valid()) config_loaded.wait();
    (void)QFontDatabase::families();
  });
}

}  // namespace marrowby_vi_gui::qt
