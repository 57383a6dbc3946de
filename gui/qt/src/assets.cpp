#include "marrowby_vi_gui/qt/assets.hpp"

#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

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

QPixmap AssetSource::icon(std::string_view path, int size, const QColor& color, qreal dpr) const {
  auto bytes = load(path);
  if (!bytes || !*bytes) return {};
  // Drawn in black and then tinted, whatever the renderer makes of "currentColor".
  QByteArray data = **bytes;
  data.replace("currentColor", "#000000");
  QSvgRenderer svg(data);
  const int px = static_cast<int>(size * dpr + 0.5);
  QPixmap pm(px, px);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p);
    // The drawing's strokes take the colour asked for.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
  }
  pm.setDevicePixelRatio(dpr);
  return pm;
}

QPixmap AssetSource::image(std::string_view path, QSize size, qreal dpr) const {
  auto bytes = load(path);
  if (!bytes || !*bytes) return {};
  QPixmap source;
  if (!source.loadFromData(**bytes)) return {};
  QPixmap pm = source.scaled(size * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  pm.setDevicePixelRatio(dpr);
  return pm;
}

}  // namespace marrowby_vi_gui::qt
