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

// Sets up the system's font configuration (fontconfig reads its files and font cache: several
// milliseconds) on a thread of its own; needs no application, so it can start first thing.
// Where there is no fontconfig it is ready at once. Dropping the last copy waits for the thread.
std::shared_future<void> load_font_config_ahead();

// Fills Qt's font database (the system's font list) on a thread of its own once the application
// exists, after `config_loaded`; text measured on the GUI thread meanwhile waits for it. The
// result waits for the thread when dropped: drop it before the application.
std::future<void> fill_font_database_ahead(std::shared_future<void> config_loaded = {});

}  // namespace marrowby_vi_gui::qt
