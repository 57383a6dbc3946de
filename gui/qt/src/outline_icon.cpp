#include "marrowby_vi_gui/qt/outline_icon.hpp"

#include <QPainter>
#include <QPen>
#include <QXmlStreamReader>

#include <cmath>
#include <numbers>
#include <optional>

namespace marrowby_vi_gui::qt {
namespace {

// Reads the numbers and command letters of path data: "3.8.7" is 3.8 then .7, "-3.6-7" two
// numbers, and an arc's two flags may stand without separators ("a1 1 0 01 2 2").
class PathLexer {
 public:
  explicit PathLexer(const QString& d) : d_(d) {}

  void skip_separators() {
    while (i_ < d_.size() && (d_[i_].isSpace() || d_[i_] == u',')) ++i_;
  }
  bool at_end() {
    skip_separators();
    return i_ >= d_.size();
  }
  bool at_number() {
    skip_separators();
    if (i_ >= d_.size()) return false;
    const QChar c = d_[i_];
    return c.isDigit() || c == u'.' || c == u'-' || c == u'+';
  }
  std::optional<QChar> command() {
    skip_separators();
    if (i_ >= d_.size() || !d_[i_].isLetter()) return std::nullopt;
    return d_[i_++];
  }
  std::optional<qreal> number() {
    skip_separators();
    const qsizetype start = i_;
    if (i_ < d_.size() && (d_[i_] == u'-' || d_[i_] == u'+')) ++i_;
    bool digits = false;
    while (i_ < d_.size() && d_[i_].isDigit()) ++i_, digits = true;
    if (i_ < d_.size() && d_[i_] == u'.') {
      ++i_;
      while (i_ < d_.size() && d_[i_].isDigit()) ++i_, digits = true;
    }
    if (!digits) {
      i_ = start;
      return std::nullopt;
    }
    if (i_ < d_.size() && (d_[i_] == u'e' || d_[i_] == u'E')) {
      qsizetype e = i_ + 1;
      if (e < d_.size() && (d_[e] == u'-' || d_[e] == u'+')) ++e;
      if (e < d_.size() && d_[e].isDigit()) {
        i_ = e;
        while (i_ < d_.size() && d_[i_].isDigit()) ++i_;
      }
    }
    bool ok = false;
    const qreal v = d_.mid(start, i_ - start).toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
  }
  std::optional<bool> flag() {
    skip_separators();
    if (i_ >= d_.size() || (d_[i_] != u'0' && d_[i_] != u'1')) return std::nullopt;
    return d_[i_++] == u'1';
  }
  qsizetype position() const { return i_; }

 private:
  const QString& d_;
  qsizetype i_ = 0;
};

qreal angle_between(QPointF u, QPointF v) { return std::atan2(u.x() * v.y() - u.y() * v.x(), u.x() * v.x() + u.y() * v.y()); }

// An elliptical arc from `from` to `to` as cubic curves of at most a quarter turn each (the
// endpoint-to-centre conversion of the SVG arc).
void arc_to(QPainterPath& path, QPointF from, qreal rx, qreal ry, qreal rotation_deg, bool large, bool sweep,
            QPointF to) {
  if (from == to) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  const qreal phi = rotation_deg * std::numbers::pi / 180;
  const qreal cs = std::cos(phi);
  const qreal sn = std::sin(phi);
  const qreal dx2 = (from.x() - to.x()) / 2;
  const qreal dy2 = (from.y() - to.y()) / 2;
  const qreal x1 = cs * dx2 + sn * dy2;
  const qreal y1 = -sn * dx2 + cs * dy2;
  const qreal lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const qreal num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const qreal den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  const qreal coef = (large == sweep ? -1 : 1) * std::sqrt(std::max<qreal>(0, num / den));
  const qreal cxp = coef * rx * y1 / ry;
  const qreal cyp = -coef * ry * x1 / rx;
  const qreal cx = cs * cxp - sn * cyp + (from.x() + to.x()) / 2;
  const qreal cy = sn * cxp + cs * cyp + (from.y() + to.y()) / 2;
  const QPointF start_u((x1 - cxp) / rx, (y1 - cyp) / ry);
  const QPointF end_u((-x1 - cxp) / rx, (-y1 - cyp) / ry);
  const qreal theta = angle_between(QPointF(1, 0), start_u);
  qreal delta = angle_between(start_u, end_u);
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;

  const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const qreal step = delta / segments;
  const qreal t = 4.0 / 3.0 * std::tan(step / 4);
  auto map = [&](qreal ux, qreal uy) {
    return QPointF(cx + rx * cs * ux - ry * sn * uy, cy + rx * sn * ux + ry * cs * uy);
  };
  for (int i = 0; i < segments; ++i) {
    const qreal a1 = theta + i * step;
    const qreal a2 = a1 + step;
    const qreal c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
    const QPointF end = i + 1 == segments ? to : map(c2, s2);
    path.cubicTo(map(c1 - t * s1, s1 + t * c1), map(c2 + t * s2, s2 - t * c2), end);
  }
}

std::optional<qreal> attribute_number(const QXmlStreamAttributes& attrs, const char* name) {
  if (!attrs.hasAttribute(QLatin1String(name))) return std::nullopt;
  bool ok = false;
  const qreal v = attrs.value(QLatin1String(name)).toDouble(&ok);
  if (!ok) return std::nullopt;
  return v;
}

tl::expected<QPainterPath, std::string> read_rect(const QXmlStreamAttributes& a) {
  auto x = attribute_number(a, "x").value_or(0);
  auto y = attribute_number(a, "y").value_or(0);
  auto w = attribute_number(a, "width");
  auto h = attribute_number(a, "height");
  if (!w || !h || *w <= 0 || *h <= 0) return tl::unexpected(std::string("<rect> needs a width and a height"));
  auto rx = attribute_number(a, "rx");
  auto ry = attribute_number(a, "ry");
  // One radius given stands for both; neither exceeds half its side.
  qreal rrx = std::min(rx.value_or(ry.value_or(0)), *w / 2);
  qreal rry = std::min(ry.value_or(rx.value_or(0)), *h / 2);
  QPainterPath p;
  if (rrx > 0 && rry > 0) {
    p.addRoundedRect(QRectF(x, y, *w, *h), rrx, rry);
  } else {
    p.addRect(QRectF(x, y, *w, *h));
  }
  return p;
}

tl::expected<QPainterPath, std::string> read_circle(const QXmlStreamAttributes& a) {
  auto r = attribute_number(a, "r");
  if (!r || *r <= 0) return tl::unexpected(std::string("<circle> needs a radius"));
  QPainterPath p;
  p.addEllipse(QPointF(attribute_number(a, "cx").value_or(0), attribute_number(a, "cy").value_or(0)), *r, *r);
  return p;
}

bool only_attributes(const QXmlStreamAttributes& attrs, std::initializer_list<const char*> allowed, std::string& bad) {
  for (const auto& attr : attrs) {
    bool known = false;
    for (const char* name : allowed) known = known || attr.qualifiedName() == QLatin1String(name);
    if (!known) {
      bad = attr.qualifiedName().toString().toStdString();
      return false;
    }
  }
  return true;
}

}  // namespace

tl::expected<QPainterPath, std::string> read_path_data(const QString& d) {
  PathLexer in(d);
  QPainterPath path;
  QPointF current;
  QPointF start;
  QPointF last_control;  // of the previous curve, for S/s and T/t
  QChar previous;
  auto fail = [&](const char* what) {
    return tl::unexpected("path data " + std::string(what) + " at " + std::to_string(in.position()));
  };
  auto pair = [&](bool relative) -> std::optional<QPointF> {
    auto x = in.number();
    if (!x) return std::nullopt;
    auto y = in.number();
    if (!y) return std::nullopt;
    QPointF p(*x, *y);
    return relative ? current + p : p;
  };

  std::optional<QChar> cmd = in.command();
  if (!cmd) {
    if (in.at_end()) return path;  // no data draws nothing
    return fail("starts without a command");
  }
  if (cmd->toUpper() != u'M') return fail("starts without a move");
  while (cmd) {
    const QChar c = *cmd;
    const bool rel = c.isLower();
    const QChar up = c.toUpper();
    bool first = true;
    // A command's numbers may repeat it; after a move they are lines.
    do {
      if (up == u'Z') {
        path.closeSubpath();
        current = start;
      } else if (up == u'M') {
        auto p = pair(rel);
        if (!p) return fail("needs a point");
        if (first) {
          path.moveTo(*p);
          start = *p;
        } else {
          path.lineTo(*p);
        }
        current = *p;
      } else if (up == u'L') {
        auto p = pair(rel);
        if (!p) return fail("needs a point");
        path.lineTo(*p);
        current = *p;
      } else if (up == u'H' || up == u'V') {
        auto v = in.number();
        if (!v) return fail("needs a number");
        QPointF p = current;
        if (up == u'H') p.setX(rel ? current.x() + *v : *v);
        else p.setY(rel ? current.y() + *v : *v);
        path.lineTo(p);
        current = p;
      } else if (up == u'C' || up == u'S') {
        QPointF c1;
        if (up == u'C') {
          auto p = pair(rel);
          if (!p) return fail("needs a point");
          c1 = *p;
        } else {
          const QChar pu = previous.toUpper();
          c1 = (pu == u'C' || pu == u'S') ? 2 * current - last_control : current;
        }
        auto c2 = pair(rel);
        auto end = c2 ? pair(rel) : std::nullopt;
        if (!c2 || !end) return fail("needs a point");
        path.cubicTo(c1, *c2, *end);
        last_control = *c2;
        current = *end;
      } else if (up == u'Q' || up == u'T') {
        QPointF c1;
        if (up == u'Q') {
          auto p = pair(rel);
          if (!p) return fail("needs a point");
          c1 = *p;
        } else {
          const QChar pu = previous.toUpper();
          c1 = (pu == u'Q' || pu == u'T') ? 2 * current - last_control : current;
        }
        auto end = pair(rel);
        if (!end) return fail("needs a point");
        path.quadTo(c1, *end);
        last_control = c1;
        current = *end;
      } else if (up == u'A') {
        auto rx = in.number();
        auto ry = rx ? in.number() : std::nullopt;
        auto rot = ry ? in.number() : std::nullopt;
        auto large = rot ? in.flag() : std::nullopt;
        auto sweep = large ? in.flag() : std::nullopt;
        auto end = sweep ? pair(rel) : std::nullopt;
        if (!end) return fail("has an incomplete arc");
        arc_to(path, current, *rx, *ry, *rot, *large, *sweep, *end);
        current = *end;
      } else {
        return fail("has an unknown command");
      }
      previous = c;
      first = false;
    } while (up != u'Z' && in.at_number());
    if (in.at_end()) break;
    cmd = in.command();
    if (!cmd) return fail("has a stray character");
  }
  return path;
}

tl::expected<OutlineIcon, std::string> read_outline_icon(const QByteArray& svg) {
  QXmlStreamReader xml(svg);
  OutlineIcon icon;
  bool in_root = false;
  std::string bad;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    const auto attrs = xml.attributes();
    if (!in_root) {
      if (name != QLatin1String("svg")) return tl::unexpected(std::string("the file is not an SVG drawing"));
      in_root = true;
      if (!only_attributes(attrs, {"xmlns", "width", "height", "viewBox", "fill", "stroke", "stroke-width",
                                   "stroke-linecap", "stroke-linejoin"},
                           bad)) {
        return tl::unexpected("the drawing's " + bad + " is not drawn");
      }
      const auto box =
          attrs.value(QLatin1String("viewBox")).toString().replace(u',', u' ').split(u' ', Qt::SkipEmptyParts);
      if (box.size() != 4) return tl::unexpected(std::string("the drawing has no view box"));
      icon.view_box = QRectF(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble());
      if (icon.view_box.isEmpty()) return tl::unexpected(std::string("the drawing's view box is empty"));
      if (attrs.value(QLatin1String("fill")) != QLatin1String("none")) {
        return tl::unexpected(std::string("filled shapes are not drawn"));
      }
      if (attrs.value(QLatin1String("stroke")) != QLatin1String("currentColor")) {
        return tl::unexpected(std::string("only strokes in the current colour are drawn"));
      }
      icon.stroke_width = attribute_number(attrs, "stroke-width").value_or(1);
      const auto cap = attrs.value(QLatin1String("stroke-linecap"));
      icon.cap = cap == QLatin1String("round")    ? Qt::RoundCap
                 : cap == QLatin1String("square") ? Qt::SquareCap
                                                  : Qt::FlatCap;
      const auto join = attrs.value(QLatin1String("stroke-linejoin"));
      icon.join = join == QLatin1String("round")   ? Qt::RoundJoin
                  : join == QLatin1String("bevel") ? Qt::BevelJoin
                                                   : Qt::SvgMiterJoin;
      continue;
    }
    tl::expected<QPainterPath, std::string> shape = tl::unexpected(std::string());
    if (name == QLatin1String("rect")) {
      if (!only_attributes(attrs, {"x", "y", "width", "height", "rx", "ry"}, bad)) {
        return tl::unexpected("<rect>'s " + bad + " is not drawn");
      }
      shape = read_rect(attrs);
    } else if (name == QLatin1String("circle")) {
      if (!only_attributes(attrs, {"cx", "cy", "r"}, bad)) return tl::unexpected("<circle>'s " + bad + " is not drawn");
      shape = read_circle(attrs);
    } else if (name == QLatin1String("path")) {
      if (!only_attributes(attrs, {"d"}, bad)) return tl::unexpected("<path>'s " + bad + " is not drawn");
      shape = read_path_data(attrs.value(QLatin1String("d")).toString());
    } else {
      return tl::unexpected("<" + name.toString().toStdString() + "> is not drawn");
    }
    if (!shape) return tl::unexpected(shape.error());
    icon.shapes.push_back(std::move(*shape));
  }
  if (!in_root) return tl::unexpected(std::string("the file is not an SVG drawing"));
  if (xml.hasError()) return tl::unexpected("the file is not well-formed: " + xml.errorString().toStdString());
  return icon;
}

void draw_outline_icon(QPainter& painter, const OutlineIcon& icon, const QRectF& target, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(target.topLeft());
  painter.scale(target.width() / icon.view_box.width(), target.height() / icon.view_box.height());
  painter.translate(-icon.view_box.topLeft());
  QPen pen(color, icon.stroke_width, Qt::SolidLine, icon.cap, icon.join);
  pen.setMiterLimit(4);  // SVG's default
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  for (const auto& shape : icon.shapes) painter.drawPath(shape);
  painter.restore();
}

}  // namespace marrowby_vi_gui::qt
