#include "Theme.h"

#include <QFile>
#include <QStringList>

#include <cmath>

namespace tovrin {

const QColor Theme::secondaryText = QColor::fromRgbF(242 / 255.0f, 240 / 255.0f, 247 / 255.0f, 0.62f);
const QColor Theme::windowStroke = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.12f);

const std::optional<QImage>& Theme::logo() {
  static const std::optional<QImage> image = []() -> std::optional<QImage> {
    const QString path = QStringLiteral(":/tovrin-bear-logo.png");
    if (!QFile::exists(path)) return std::nullopt;
    QImage loaded(path);
    if (loaded.isNull()) return std::nullopt;
    return loaded;
  }();
  return image;
}

QFont Theme::font(qreal sizePx, QFont::Weight weight) {
  QFont f;
  f.setFamilies({QStringLiteral("Comfortaa"), QStringLiteral("DejaVu Sans")});
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(sizePx))));
  f.setWeight(weight);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QLinearGradient Theme::backgroundGradient(const QRectF& rect) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0, backgroundTop);
  g.setColorAt(1, backgroundBottom);
  return g;
}

QColor Theme::withOpacity(QColor color, qreal opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

}  // namespace tovrin
