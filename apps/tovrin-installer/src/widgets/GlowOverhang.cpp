#include "widgets/GlowOverhang.h"

#include <QPainter>
#include <QWidget>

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

void GlowOverhang::draw(QPainter* painter) {
  // The painter stands in the widget's coordinates, clipped to the area being repainted.
  painter->save();
  paint_(*painter);
  painter->restore();
}

}  // namespace tovrin::installer
