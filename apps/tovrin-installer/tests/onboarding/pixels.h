#pragma once
// Pixel probes for the illustration's tests: paint a piece into a transparent image and read
// colours at geometry computed from the drawing's rules.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tovrin::installer::test {

// A transparent ARGB32 image of `w` × `h` with `paint` drawn into it (antialiased).
inline QImage paintImage(int w, int h, const std::function<void(QPainter&)>& paint, QColor background = Qt::transparent) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
  }
  return image.convertToFormat(QImage::Format_ARGB32);
}

inline QColor at(const QImage& image, double x, double y) { return image.pixelColor(int(std::floor(x)), int(std::floor(y))); }

// The largest difference of one channel (alpha included).
inline int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                   std::abs(a.alpha() - b.alpha())});
}

// `over` at `opacity` laid over the opaque `under`.
inline QColor blend(const QColor& under, const QColor& over, double opacity) {
  auto mix = [&](int u, int o) { return int(std::lround(u + (o - u) * opacity)); };
  return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

inline std::string str(const QColor& c) {
  return "rgba(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
         std::to_string(c.alpha()) + ")";
}

// True when no pixel of `image` has any alpha.
inline bool transparent(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return false;
  return true;
}

}  // namespace tovrin::installer::test
