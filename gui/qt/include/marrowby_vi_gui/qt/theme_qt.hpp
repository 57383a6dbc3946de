#pragma once
// Applies a theme configuration to Qt: the Fusion style, a palette, the base font and a
// stylesheet for what a palette cannot hold (radii, sidebar, button styles, colour roles).
#include "marrowby_vi_gui/theme.hpp"

#include <QColor>
#include <QPalette>
#include <QString>

#include <future>

class QApplication;

namespace marrowby_vi_gui::qt {

// The theme's colour text as a QColor (alpha last); invalid when the text is not a colour.
QColor theme_color(const std::string& text);

QPalette theme_palette(const marrowby_theme::ThemeConfig& config);
QString theme_stylesheet(const marrowby_theme::ThemeConfig& config);

// Installs the configuration on the application; safe to call again while it runs.
void apply_theme(QApplication& app, const marrowby_theme::ThemeConfig& config);

// The configuration applied last, none before the first apply_theme.
const marrowby_theme::ThemeConfig* applied_theme();

// Fills Qt's font database (fontconfig's set-up and the system's font list: several
// milliseconds) on a thread of its own, once the application exists; text measured on the GUI
// thread meanwhile waits for it. The result waits for the thread when dropped: drop it before
// the application.
std::future<void> fill_font_database_ahead();

}  // namespace marrowby_vi_gui::qt
