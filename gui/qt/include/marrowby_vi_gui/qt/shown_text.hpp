#pragma once
// Texts from outside (versions, names, release notes) shown as written. Qt reads a tooltip that
// looks like markup as rich text, and rich text loads what it names (a local file, a FIFO); it
// reads an "&" in a button's or a group's text as a mnemonic and makes a shortcut of it.
#include <QString>

namespace marrowby_vi_gui::qt {

// The tooltip Qt shows as `text` reads: unchanged when Qt takes it as plain text, otherwise
// escaped into rich text that names nothing.
QString plain_tooltip(const QString& text);

// The text of a button, switch, radio or group title that Qt draws as `text` reads, with no
// mnemonic: every "&" doubled.
QString without_mnemonic(const QString& text);

}  // namespace marrowby_vi_gui::qt
