#include "widgets/Symbols.h"

#include <QPainterPathStroker>
#include <QPolygonF>

namespace tovrin::installer::symbols {

namespace {

// A bar from `top` to `bottom` on x = 0, `topWidth` wide at the top and `bottomWidth` at the
// bottom, both ends rounded.
QPainterPath taperedBar(double top, double bottom, double topWidth, double bottomWidth) {
  const double rt = topWidth / 2, rb = bottomWidth / 2;
  QPainterPath p;
  p.moveTo(-rt, top);
  p.arcTo(QRectF(-rt, top - rt, topWidth, topWidth), 180, -180);
  p.lineTo(rb, bottom);
  p.arcTo(QRectF(-rb, bottom - rb, bottomWidth, bottomWidth), 0, -180);
  p.closeSubpath();
  return p;
}

QPainterPath disc(QPointF centre, double radius) {
  QPainterPath p;
  p.addEllipse(centre, radius, radius);
  return p;
}

}  // namespace

QPainterPath checkmark(double pointSize) {
  const double s = pointSize / 22.0;
  QPainterPath line;
  line.moveTo(-8.1 * s, 0.7 * s);
  line.lineTo(-2.7 * s, 6.6 * s);
  line.lineTo(8.3 * s, -7.6 * s);
  QPainterPathStroker stroker;
  stroker.setWidth(3.6 * s);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(line).simplified();
}

QPainterPath exclamationMark(double pointSize) {
  const double s = pointSize / 24.0;
  // Bar from -8.6 to 2.0, a gap, dot from 4.4 to 8.6.
  QPainterPath p = taperedBar(-6.5 * s, 0.5 * s, 4.2 * s, 3.0 * s);
  p.addPath(disc({0, 6.5 * s}, 2.1 * s));
  p.setFillRule(Qt::WindingFill);
  return p;
}

QPainterPath warningTriangle(double pointSize) {
  const double s = pointSize / 13.0;
  const double w = 13.0 * s, h = 11.6 * s, corner = 1.7 * s;
  // The triangle's outline inset by the corner radius, then widened by it with round joins.
  const QPolygonF inner({QPointF(0, -h / 2 + corner * 1.5), QPointF(w / 2 - corner * 1.2, h / 2 - corner),
                         QPointF(-w / 2 + corner * 1.2, h / 2 - corner), QPointF(0, -h / 2 + corner * 1.5)});
  QPainterPath core;
  core.addPolygon(inner);
  core.closeSubpath();
  QPainterPathStroker stroker;
  stroker.setWidth(2 * corner);
  stroker.setJoinStyle(Qt::RoundJoin);
  QPainterPath triangle = core.united(stroker.createStroke(core));
  // The mark inside, in the lower two thirds.
  QPainterPath mark = taperedBar(-2.0 * s, 0.9 * s, 1.9 * s, 1.6 * s);
  mark.addPath(disc({0, 3.6 * s}, 0.95 * s));
  mark.setFillRule(Qt::WindingFill);
  return triangle.subtracted(mark).simplified();
}

}  // namespace tovrin::installer::symbols
