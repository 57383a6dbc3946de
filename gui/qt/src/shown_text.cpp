#include "marrowby_vi_gui/qt/shown_text.hpp"

#include <QTextDocument>

namespace marrowby_vi_gui::qt {

QString plain_tooltip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  // Line breaks stay breaks; white space is left to the tooltip's own wrapping.
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString without_mnemonic(const QString& text) {
  QString shown = text;
  return shown.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace marrowby_vi_gui::qt
