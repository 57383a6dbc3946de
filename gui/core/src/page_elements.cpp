/*
 * Composes the basic element builders into small text and row patterns, so that pages share the
 * same sizes, colors and wrapping.
 */
#include "marrowby_vi_gui/ui/page_elements.hpp"

namespace marrowby_vi_gui::ui {

Element muted_text(std::string t) {
  return text(std::move(t)).with_size(TextSize::Small).with_color(ColorRole::Muted).with_wrap();
}

// Only the value is selectable, so the user can copy it without the label.
Element info_row(std::string label, std::string value) {
  return row({text(std::move(label)).with_size(TextSize::Small).with_color(ColorRole::Muted),
              text(std::move(value)).with_selectable().with_wrap().with_fill()});
}

Element settings_section(std::string id, std::string title, std::vector<Element> body) {
  auto section = column({text(std::move(title)).with_size(TextSize::Large).with_weight(600)}).with_id(std::move(id));
  // The heading is already the first child, so the body follows it in order. An empty body leaves
  // the heading alone.
  for (auto& e : body) section.children.push_back(std::move(e));
  return section;
}

// Its text wraps: a status is never cut to make room for what stands beside it.
Element status_line(ColorRole dot, std::string t) {
  return row({status_dot(dot), text(std::move(t)).with_wrap(), stretch()});
}

Element ends_row(Element start, Element end) { return row({std::move(start), stretch(), std::move(end)}); }

}  // namespace marrowby_vi_gui::ui
