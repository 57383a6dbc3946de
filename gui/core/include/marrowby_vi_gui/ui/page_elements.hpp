#pragma once
// The small patterns the pages share: muted small text, a labelled value, a titled section, a
// status line (a coloured dot and a text) and a row with one element at each end.
#include "marrowby_vi_gui/ui/element.hpp"

#include <string>

namespace marrowby_vi_gui::ui {

// Small text in the muted colour, wrapping.
Element muted_text(std::string text);
// The label in the muted colour, then the value.
Element info_row(std::string label, std::string value);
// A title above a body; the pages' sections.
Element settings_section(std::string id, std::string title, std::vector<Element> body);
// A dot in `dot` followed by the text in the default colour.
Element status_line(ColorRole dot, std::string text);
// `start` at the start and `end` at the end of one row.
Element ends_row(Element start, Element end);

}  // namespace marrowby_vi_gui::ui
