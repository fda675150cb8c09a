#include "widgets/GlowOverhang.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tovrin::installer {

GlowOverhang::GlowOverhang(QWidget* widget, qreal margin, std::function<void(QPainter&)> paint)
    : QGraphicsEffect(widget), margin_(margin), paint_(std::move(paint)) {
  widget->setGraphicsEffect(this);
}

void GlowOverhang::setMargin(qreal margin) {
  if (margin == margin_) return;
  margin_ = margin;
  updateBoundingRect();
}

QRectF GlowOverhang::boundingRectFor(const QRectF& rect) const {
  return rect.adjusted(-margin_, -margin_, margin_, margin_);
}

void GlowOverhang::setPresentation(double scale, double opacity) {
  scale = std::clamp(scale, 0.0, 1.0);
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (scale == scale_ && opacity == opacity_) return;
  scale_ = scale;
  opacity_ = opacity;
  update();
}

void GlowOverhang::draw(QPainter* painter) {
  if (opacity_ <= 0 || scale_ <= 0) return;
  const QWidget* widget = static_cast<const QWidget*>(parent());
  auto paintScaled = [&](QPainter& p) {
    if (scale_ < 1) {
      const QPointF centre = QRectF(widget->rect()).center();
      p.translate(centre);
      p.scale(scale_, scale_);
      p.translate(-centre);
    }
    paint_(p);
  };
  // The painter stands in the widget's coordinates, clipped to the area being repainted.
  painter->save();
  if (opacity_ < 1) {
    // Faded as one picture, as a view is: a shape over its own glow does not let the glow
    // show through. Drawn on a layer, then laid down at the opacity.
    const QRectF area = boundingRectFor(QRectF(widget->rect()));
    const double dpr = std::max(1.0, painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
    QImage layer(QSize(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    lp.translate(-area.topLeft());
    paintScaled(lp);
    lp.end();
    painter->setOpacity(painter->opacity() * opacity_);
    painter->drawImage(area.topLeft(), layer);
  } else {
    paintScaled(*painter);
  }
  painter->restore();
}

}  // namespace tovrin::installer
