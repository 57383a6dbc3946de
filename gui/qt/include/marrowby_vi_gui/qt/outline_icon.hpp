#pragma once
// The app's icons drawn without an SVG library, the same way on every system. They are outline
// drawings written in a small part of SVG: a view box, rect, circle and path elements, stroked
// with the current colour and never filled. That part is read into painter paths here and
// stroked as an SVG renderer strokes them; anything else in a file is refused, not guessed at.
#include <QByteArray>
#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <tl/expected.hpp>

#include <string>
#include <vector>

class QPainter;

namespace marrowby_vi_gui::qt {

struct OutlineIcon {
  QRectF view_box;
  qreal stroke_width = 1;
  Qt::PenCapStyle cap = Qt::FlatCap;     // SVG's "butt"
  Qt::PenJoinStyle join = Qt::MiterJoin;
  std::vector<QPainterPath> shapes;      // one per element, each stroked on its own
};

// The drawing in `svg`, or what in it cannot be drawn ("<g> is not drawn", "fill ...").
tl::expected<OutlineIcon, std::string> read_outline_icon(const QByteArray& svg);

// One path's "d" data as a painter path, or where it stops making sense.
tl::expected<QPainterPath, std::string> read_path_data(const QString& d);

// Strokes the drawing in `color` with its view box fitted to `target`.
void draw_outline_icon(QPainter& painter, const OutlineIcon& icon, const QRectF& target, const QColor& color);

}  // namespace marrowby_vi_gui::qt
