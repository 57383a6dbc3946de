#pragma once
// The asset source: the app's SVG icons by path ("icons/usb.svg"), built into the program and
// drawn by the app itself (outline_icon.hpp), with no SVG library.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowby_vi_gui::qt {

struct AssetError {
  std::string path;
  std::string message() const { return "There is no asset at " + path; }
  std::string log_form() const { return "NotFound(" + path + ")"; }
};

class AssetSource {
 public:
  // The file's bytes; none for the empty path; an error naming a path that is not in the set.
  // "\" in a path reads as "/".
  tl::expected<std::optional<QByteArray>, AssetError> load(std::string_view path) const;
  // Every path that starts with `prefix`: the app's USB and cable icons first, then the others
  // in name order.
  std::vector<std::string> list(std::string_view prefix) const;
  // An icon drawn in `color` (the SVGs stroke with the current colour), for a device pixel ratio.
  QPixmap icon(std::string_view path, int size, const QColor& color, qreal dpr = 1.0) const;
  // A picture scaled smoothly to `size` logical pixels; empty when there is none at `path`.
  QPixmap image(std::string_view path, QSize size, qreal dpr = 1.0) const;
  // The same two as images, which any thread may draw (a pixmap only the GUI thread may make).
  QImage icon_image(std::string_view path, int size, const QColor& color, qreal dpr = 1.0) const;
  QImage picture_image(std::string_view path, QSize size, qreal dpr = 1.0) const;
};

}  // namespace marrowby_vi_gui::qt
