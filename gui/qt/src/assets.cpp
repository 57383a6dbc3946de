#include "marrowby_vi_gui/qt/assets.hpp"

#include <QDirIterator>
#include <QFile>
#include <QPainter>
#ifndef MVI_NO_QTSVG
#include <QSvgRenderer>
#endif

#include <algorithm>
#include <string>

namespace marrowby_vi_gui::qt {
namespace {

constexpr const char* kRoot = ":/assets/";
// The app's own icons lead every listing.
const std::vector<std::string> kLeading = {"icons/usb.svg", "icons/cable.svg"};

std::string normalise(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

tl::expected<std::optional<QByteArray>, AssetError> AssetSource::load(std::string_view path) const {
  if (path.empty()) return std::optional<QByteArray>{};
  auto p = normalise(path);
  QFile f(QString::fromStdString(kRoot + p));
  if (p.find("..") != std::string::npos || !f.open(QIODevice::ReadOnly)) {
    return tl::unexpected(AssetError{std::string(path)});
  }
  return std::optional<QByteArray>(f.readAll());
}

std::vector<std::string> AssetSource::list(std::string_view prefix) const {
  std::vector<std::string> all;
  QDirIterator it(kRoot, QDir::Files, QDirIterator::Subdirectories);
  const QString root = QString::fromLatin1(kRoot);
  while (it.hasNext()) {
    auto full = it.next();
    all.push_back(full.mid(root.size()).toStdString());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::string> out;
  auto wanted = [&](const std::string& p) { return p.starts_with(normalise(prefix)); };
  for (const auto& p : kLeading) {
    if (wanted(p) && std::find(all.begin(), all.end(), p) != all.end()) out.push_back(p);
  }
  for (const auto& p : all) {
    if (wanted(p) && std::find(kLeading.begin(), kLeading.end(), p) == kLeading.end()) out.push_back(p);
  }
  return out;
}

QImage AssetSource::icon_image(std::string_view path, int size, const QColor& color, qreal dpr) const {
  auto bytes = load(path);
  if (!bytes || !*bytes) return {};
  // Drawn in black and then tinted, whatever the renderer makes of "currentColor".
  QByteArray data = **bytes;
  data.replace("currentColor", "#000000");
#ifndef MVI_NO_QTSVG
  QSvgRenderer svg(data);
#endif
  const int px = static_cast<int>(size * dpr + 0.5);
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
#ifndef MVI_NO_QTSVG
    svg.render(&p);
#endif
    // The drawing's strokes take the colour asked for.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), color);
  }
  img.setDevicePixelRatio(dpr);
  return img;
}

QImage AssetSource::picture_image(std::string_view path, QSize size, qreal dpr) const {
  auto bytes = load(path);
  if (!bytes || !*bytes) return {};
  // Read by its suffix: without a format Qt loads every image plugin to ask which one reads it.
  const auto dot = path.rfind('.');
  const std::string format(dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1));
  QImage source;
  if (!source.loadFromData(**bytes, format.empty() ? nullptr : format.c_str())) return {};
  // Scaled in the form a pixmap holds it, so both ways give the same pixels.
  source.convertTo(source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  QImage img = source.scaled(size * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  img.setDevicePixelRatio(dpr);
  return img;
}

QPixmap AssetSource::icon(std::string_view path, int size, const QColor& color, qreal dpr) const {
  auto img = icon_image(path, size, color, dpr);
  return img.isNull() ? QPixmap() : QPixmap::fromImage(std::move(img));
}

QPixmap AssetSource::image(std::string_view path, QSize size, qreal dpr) const {
  auto img = picture_image(path, size, dpr);
  return img.isNull() ? QPixmap() : QPixmap::fromImage(std::move(img));
}

}  // namespace marrowby_vi_gui::qt
