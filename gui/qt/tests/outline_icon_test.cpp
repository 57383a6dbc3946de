// The app's own drawing of its icons: the SVG it reads, what it refuses, and (where the host has
// Qt's SVG renderer) pictures that match that renderer's at the sizes and pixel ratios in use.
#include "marrowby_vi_gui/qt/assets.hpp"
#include "marrowby_vi_gui/qt/outline_icon.hpp"

#include <QImage>
#include <QPainter>

#ifdef MVI_HAVE_QT_SVG
#include <QSvgRenderer>
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace marrowby_vi_gui::qt {
namespace {

// Checks the icon reader from the outside in: the app's own icon files, then single strings of
// path data, then drawings it must refuse with an exact message. Where Qt's SVG renderer is built
// in, the finished pictures are also compared with that renderer's, pixel by pixel in alpha, and
// both are laid side by side on a sheet for the eye. Reading gives either a drawing or an error
// text, so each test checks which one it holds before using it.
TEST(OutlineIcon, EveryIconOfTheAppIsReadWithItsStrokes) {
  AssetSource assets;
  const auto paths = assets.list("icons/");
  // Without a lower bound an empty listing would pass, as the loop below would check nothing.
  ASSERT_GE(paths.size(), 7u);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto drawing = read_outline_icon(**assets.load(path));
    ASSERT_TRUE(drawing) << drawing.error();
    EXPECT_EQ(drawing->view_box, QRectF(0, 0, 24, 24));
    EXPECT_EQ(drawing->stroke_width, 2);
    EXPECT_EQ(drawing->cap, Qt::RoundCap);
    EXPECT_EQ(drawing->join, Qt::RoundJoin);
    EXPECT_FALSE(drawing->shapes.empty());
  }
}

struct PathCase {
  const char* d;
  // A closing "z" adds a line back to the start of the subpath, so "M1e1 2E0L-1-2z" ends at (10,
  // 2) and not at (-1, -2).
  QPointF end;     // where the path's last element ends
  // Control points can lie outside the curve: "q5 5 10 0" becomes a cubic with its control points
  // at y 3.33, though the curve itself goes no lower than y 2.5.
  QRectF bounds;   // of its control points, rounded to hundredths
};

class PathData : public ::testing::TestWithParam<PathCase> {};

// Rounds the corners rather than the width and height, so the result is built from two points just
// as the table's rectangles are: a top of -3.3333 becomes -3.33.
QRectF rounded(const QRectF& r) {
  auto h = [](qreal v) { return std::round(v * 100) / 100; };
  return QRectF(QPointF(h(r.left()), h(r.top())), QPointF(h(r.right()), h(r.bottom())));
}

TEST_P(PathData, DrawsWhatTheCommandsSay) {
  auto path = read_path_data(GetParam().d);
  ASSERT_TRUE(path) << path.error();
  // Stops here on an empty path, for which the index below would be -1.
  ASSERT_GT(path->elementCount(), 0);
  // A cubic curve is stored as three elements, its two control points and then its end, so the
  // last element is an end point after a curve too.
  const auto last = path->elementAt(path->elementCount() - 1);
  EXPECT_NEAR(last.x, GetParam().end.x(), 1e-9) << GetParam().d;
  EXPECT_NEAR(last.y, GetParam().end.y(), 1e-9) << GetParam().d;
  EXPECT_EQ(rounded(path->controlPointRect()), GetParam().bounds) << GetParam().d;
}

// Each row covers a way of writing path data. In "M9.5 5.5 12 3l2.5 2.5" the second pair after the
// move is a line to (12, 3), and the relative line then ends at (14.5, 5.5). In "0110 0" the arc's
// flags are 0 and 1 and its end is (10, 0); its radius grows from 1 to 5, hence the top at y -5.
// Cases are named by their place in the table, so a row put in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, PathData,
    ::testing::Values(
        PathCase{"M12 3v15.5", {12, 18.5}, QRectF(QPointF(12, 3), QPointF(12, 18.5))},
        PathCase{"M9.5 5.5 12 3l2.5 2.5", {14.5, 5.5}, QRectF(QPointF(9.5, 3), QPointF(14.5, 5.5))},
        PathCase{"M5 3V1.5M7 3V1.5", {7, 1.5}, QRectF(QPointF(5, 1.5), QPointF(7, 3))},
        PathCase{"M12 8h.01", {12.01, 8}, QRectF(QPointF(12, 8), QPointF(12.01, 8))},
        PathCase{"M6 8c0 6 12 2 12 8", {18, 16}, QRectF(QPointF(6, 8), QPointF(18, 16))},
        // "3.8.7" is two numbers; "s" mirrors the control point before it.
        PathCase{"M2 12s3.6-7 10-7c2 0 3.8.7 5.3 1.6", {17.3, 6.6}, QRectF(QPointF(2, 5), QPointF(17.3, 12))},
        PathCase{"M0 0q5 5 10 0t10 0", {20, 0}, QRectF(QPointF(0, -3.33), QPointF(20, 3.33))},
        // A half turn of radius 3 from (9, 12): ends at (15, 12), reaching down to y 15.
        PathCase{"M9 12a3 3 0 0 0 6 0", {15, 12}, QRectF(QPointF(9, 12), QPointF(15, 15))},
        PathCase{"M9 12A3 3 0 0 1 15 12", {15, 12}, QRectF(QPointF(9, 9), QPointF(15, 12))},
        // Radii too small for the ends are scaled up; flags may stand without separators.
        PathCase{"M0 0a1 1 0 0110 0", {10, 0}, QRectF(QPointF(0, -5), QPointF(10, 0))},
        PathCase{"M1e1 2E0L-1-2z", {10, 2}, QRectF(QPointF(-1, -2), QPointF(10, 2))}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(OutlineIcon, RefusesWhatItDoesNotDraw) {
  // Left open on purpose: each case adds its own attributes, and `strokes` closes the tag.
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" ";
  const std::string strokes = "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\">";
  struct Case {
    std::string svg;
    std::string error;
  };
  // Messages are compared whole, so a change of wording in the reader must be made here too. The
  // numbers are offsets into the path data, counted from 0, where reading stopped: "K" stands at 5
  // and is already taken, so the error says 6, while the arc's bad flag "2" at 11 is not taken and
  // the error says 11.
  const Case cases[] = {
      {head + "fill=\"red\" stroke=\"currentColor\"><path d=\"M0 0h1\"/></svg>", "filled shapes are not drawn"},
      {head + "fill=\"none\" stroke=\"#000\"><path d=\"M0 0h1\"/></svg>", "only strokes in the current colour are drawn"},
      {head + strokes + "<g><path d=\"M0 0h1\"/></g></svg>", "<g> is not drawn"},
      {head + strokes + "<path d=\"M0 0h1\" transform=\"scale(2)\"/></svg>", "<path>'s transform is not drawn"},
      {head + strokes + "<circle cx=\"1\" cy=\"1\"/></svg>", "<circle> needs a radius"},
      {head + strokes + "<rect x=\"1\" width=\"2\"/></svg>", "<rect> needs a width and a height"},
      {head + strokes + "<path d=\"L1 1\"/></svg>", "path data starts without a move at 1"},
      {head + strokes + "<path d=\"M0 0 L1\"/></svg>", "path data needs a point at 7"},
      {head + strokes + "<path d=\"M0 0 K1 1\"/></svg>", "path data has an unknown command at 6"},
      {head + strokes + "<path d=\"M0 0a1 1 0 2 1 3 3\"/></svg>", "path data has an incomplete arc at 11"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" " + strokes.substr(0, strokes.size() - 1) + "></svg>",
       "the drawing has no view box"},
      {"<html/>", "the file is not an SVG drawing"},
      {"", "the file is not an SVG drawing"},
  };
  for (const auto& c : cases) {
    auto drawing = read_outline_icon(QByteArray::fromStdString(c.svg));
    ASSERT_FALSE(drawing) << c.svg;
    EXPECT_EQ(drawing.error(), c.error) << c.svg;
  }
  // Cut off inside an attribute, so it is not well-formed XML; just the refusal is checked, not
  // its message.
  EXPECT_FALSE(read_outline_icon("<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\"><path d=\"M0"));
}

#ifdef MVI_HAVE_QT_SVG
// Qt's SVG renderer's picture, made the way the asset source made it before it drew its own.
QImage qt_svg_picture(const QByteArray& svg, int size, const QColor& color, qreal dpr) {
  QByteArray data = svg;
  // Any opaque colour would do, as only the alpha of this first drawing survives the fill below.
  data.replace("currentColor", "#000000");
  QSvgRenderer renderer(data);
  // Rounds to the nearest whole pixel: 18 at 1.25 is 22.5 and gives 23.
  const int px = static_cast<int>(size * dpr + 0.5);
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p);
  // SourceIn paints the colour only where something is drawn, scaled by the alpha already there: a
  // fully covered pixel filled with alpha 160 ends at 160, an empty one stays empty.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(img.rect(), color);
  return img;
}

TEST(OutlineIcon, PicturesMatchQtsSvgRendererAtTheSizesAndRatiosInUse) {
  AssetSource assets;
  int worst = 0;
  for (const auto& path : assets.list("icons/")) {
    for (int size : {14, 16, 18, 20, 24}) {
      for (qreal dpr : {1.0, 1.25, 1.5, 2.0}) {
        for (const QColor& color : {QColor("#0A0A0A"), QColor("#FAFAFA"), QColor(231, 0, 11, 160)}) {
          SCOPED_TRACE(path + " at " + std::to_string(size) + "x" + std::to_string(dpr));
          QImage ours = assets.icon_image(path, size, color, dpr);
          QImage theirs = qt_svg_picture(**assets.load(path), size, color, dpr);
          // Must hold before the loops, which read both pictures at the same coordinates.
          ASSERT_EQ(ours.size(), theirs.size());
          long total = 0;
          for (int y = 0; y < ours.height(); ++y) {
            for (int x = 0; x < ours.width(); ++x) {
              // Alpha carries the shape and its smoothed edges; the colour channels are not
              // compared.
              const int d = std::abs(qAlpha(ours.pixel(x, y)) - qAlpha(theirs.pixel(x, y)));
              worst = std::max(worst, d);
              total += d;
              ASSERT_LE(d, 24) << "at " << x << "," << y;
            }
          }
          // The limit of 24 above allows for single edge pixels, this one for the picture as a
          // whole: 24 by 24 pixels may differ by 576 in total, which is 24 pixels at the full 24.
          EXPECT_LE(static_cast<double>(total) / (ours.width() * ours.height()), 1.0);
        }
      }
    }
  }
  RecordProperty("worst_alpha_difference", worst);
}

// build/screenshots/icons-compared.png: each icon at 24 px and twice the pixels, ours beside
// Qt's renderer's, dark on light and light on dark.
TEST(OutlineIcon, ASheetShowsOursBesideQtsRenderer) {
  AssetSource assets;
  const auto paths = assets.list("icons/");
  const int cell = 64;
  // One row for each icon and four columns. A picture is 48 pixels wide, 24 at ratio 2, and a
  // margin of 8 on both sides fills the cell of 64.
  QImage sheet(cell * 4, cell * static_cast<int>(paths.size()), QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  p.fillRect(QRect(cell * 2, 0, cell * 2, sheet.height()), QColor("#0A0A0A"));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int y = static_cast<int>(i) * cell + 8;
    const QByteArray svg = **assets.load(paths[i]);
    // The order sets the columns: the dark pair falls on the white half, the light pair on the
    // dark half.
    const QImage pictures[] = {assets.icon_image(paths[i], 24, QColor("#0A0A0A"), 2.0),
                               qt_svg_picture(svg, 24, QColor("#0A0A0A"), 2.0),
                               assets.icon_image(paths[i], 24, QColor("#FAFAFA"), 2.0),
                               qt_svg_picture(svg, 24, QColor("#FAFAFA"), 2.0)};
    for (int k = 0; k < 4; ++k) {
      QImage img = pictures[k];
      // At a ratio of 2 the painter would draw the picture at half its pixels; at 1 all 48 are
      // shown.
      img.setDevicePixelRatio(1.0);
      p.drawImage(QPoint(k * cell + 8, y), img);
    }
  }
  p.end();
  auto dir = std::filesystem::path(MVI_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(sheet.save(QString::fromStdString((dir / "icons-compared.png").string())));
}
#endif

}  // namespace
}  // namespace marrowby_vi_gui::qt
