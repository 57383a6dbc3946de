/*
 * Checks how a theme is put into Qt's terms: a colour text becomes a QColor, a theme becomes a
 * palette and a stylesheet, and apply_theme puts it on the running application. The second test
 * applies dark and then light to the shared qApp, so the light theme is still on when it ends.
 */
#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>

#include <gtest/gtest.h>

namespace marrowby_vi_gui::qt {
namespace {

TEST(ThemeQt, ColoursReadAlphaLast) {
  // QColor's own eight-digit form has the alpha first and would read E7 as the alpha here.
  QColor c = theme_color("#E7000B40");
  EXPECT_EQ(c.red(), 0xE7);
  EXPECT_EQ(c.green(), 0x00);
  EXPECT_EQ(c.blue(), 0x0B);
  EXPECT_EQ(c.alpha(), 0x40);
  EXPECT_FALSE(theme_color("E7000B").isValid());
}

TEST(ThemeQt, PaletteAndStylesheetCarryTheTheme) {
  auto themes = marrowby_theme::builtin_themes();
  auto dark = theme_palette(themes.dark);
  EXPECT_EQ(dark.color(QPalette::Window), QColor("#020618"));
  EXPECT_EQ(dark.color(QPalette::WindowText), QColor("#FFFFFF"));
  EXPECT_EQ(dark.color(QPalette::Highlight), QColor(0xFB, 0x2C, 0x36, 0x40));
  EXPECT_EQ(dark.color(QPalette::Link), QColor("#51A2FF"));
  auto css = theme_stylesheet(themes.light).toStdString();
  // Selection alpha in the stylesheet's own notation, radii from the shape.
  EXPECT_NE(css.find("selection-background-color: rgba(231, 0, 11, 64)"), std::string::npos);
  EXPECT_NE(css.find("border-radius: 6px"), std::string::npos);
  EXPECT_NE(css.find("border-radius: 8px"), std::string::npos);
  EXPECT_NE(css.find("QLabel[colorRole=\"muted\"] { color: rgba(69, 85, 108, 255); }"), std::string::npos);

  apply_theme(*qApp, themes.dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#020618"));
  EXPECT_EQ(qApp->property("mviBaseStyle").toString(), "fusion");
  EXPECT_EQ(QApplication::font().pixelSize(), 15);
  ASSERT_NE(applied_theme(), nullptr);
  EXPECT_TRUE(applied_theme()->is_dark());
  // Applied on top of the dark theme, to show that a second call replaces the first one's palette.
  apply_theme(*qApp, themes.light);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#F1F5F9"));
}

}  // namespace
}  // namespace marrowby_vi_gui::qt
