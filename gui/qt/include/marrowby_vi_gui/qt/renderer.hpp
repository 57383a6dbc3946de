#pragma once
// The one renderer: turns an element tree into widgets and patches them on each render. A node
// with the same kind and element id as the widget in its place is updated in place; any other
// is replaced. Element ids become objectNames, so tests find "start-update" in the window.
#include "marrowby_vi_gui/qt/assets.hpp"
#include "marrowby_vi_gui/ui/element.hpp"

#include <QWidget>

#include <cstdint>

class QBoxLayout;

namespace marrowby_vi_gui::qt {

class ElementHost : public QWidget {
  Q_OBJECT
 public:
  explicit ElementHost(QWidget* parent = nullptr);

  // Patches the hosted widgets to show `root`.
  void render(const ui::Element& root);
  QWidget* root_widget() const { return root_; }

  // Counters for tests: widgets made, widgets kept in place, and of those the ones whose shown
  // values changed (the rest were left untouched), over this host's life.
  std::uint64_t widgets_created() const { return created_; }
  std::uint64_t widgets_updated() const { return updated_; }
  std::uint64_t widgets_changed() const { return changed_; }

  static const AssetSource& assets();
  // Draws every icon and picture `tree` names (icons in the applied theme's text colour) on a
  // thread of its own, so the render that first shows them only picks them up. Call it on the
  // GUI thread, after the theme is applied.
  static void prepare_artwork(const ui::Element& tree);

 private:
  friend struct RenderPass;

  QWidget* root_ = nullptr;
  std::uint64_t created_ = 0;
  std::uint64_t updated_ = 0;
  std::uint64_t changed_ = 0;
};

// The kind a rendered widget shows (for tests), or none for other widgets.
std::optional<ui::Kind> rendered_kind(const QWidget* w);

}  // namespace marrowby_vi_gui::qt
