#pragma once
// Small helpers for the widget tests: a plain dark backdrop to place a widget on (so glows
// that reach beyond the widget's frame are drawn too), colour blending and probes.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "Theme.h"
#include "qtTestSupport.h"

namespace tovrin::installer::test {

// The backdrop's colour: the window gradient's darker end, opaque.
inline QColor backdropColour() { return Theme::backgroundBottom; }

class Backdrop : public QWidget {
 public:
  // Holds `child` at (margin, margin) and is that much larger on every side.
  Backdrop(QWidget* child, int margin) : margin_(margin) {
    child->setParent(this);
    child->move(margin, margin);
    resize(child->size() + QSize(2 * margin, 2 * margin));
  }
  int margin() const { return margin_; }
  QImage picture() {
    QImage img(size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(backdropColour());
    render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img.convertToFormat(QImage::Format_ARGB32);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), backdropColour()); }

 private:
  int margin_;
};

// `top` (with its alpha) over the opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                          float(top.greenF() * a + bottom.greenF() * (1 - a)),
                          float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Whether two colours agree within `tolerance` on each of red, green and blue.
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string str(const QColor& c) {
  return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
         std::to_string(c.alpha()) + ")";
}

inline QColor pixel(const QImage& img, QPointF at) { return img.pixelColor(int(at.x()), int(at.y())); }

// The brightest pixel (by the sum of red, green and blue) inside `area` of `img`.
inline QColor brightest(const QImage& img, const QRect& area) {
  QColor best(0, 0, 0);
  const QRect r = area & img.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue()) best = c;
    }
  return best;
}

}  // namespace tovrin::installer::test
